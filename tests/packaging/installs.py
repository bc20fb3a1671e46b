"""What the packaging's tests share about an install: the files it must
put down, and the runs of what it installed from another folder on the
sample set, with what a successful one prints."""
import os
import re
import subprocess

from pip_hosts import DEADLINE, WIN64_BUILD, under_windows
from sample_copies import check_copied, sample_copy

CLOSING = re.compile(rb"marlstone-copy: copied 12 pairs, 39514 bytes, in [0-9.]+ s; the rename list is .*")
LINUX_SITE = ".local/lib/python2.7/site-packages"
WINDOWS_SITE = "Lib/site-packages"


def package_files(build_folder):
    """The launcher package's .py files in the build's release folder, by
    their paths in the package."""
    root = os.path.join(build_folder, "marlstone_copy")
    return sorted(os.path.relpath(os.path.join(folder, n), root).replace(os.sep, "/")
                  for folder, _, files in os.walk(root) for n in files if n.endswith(".py"))


def installed_files(site, build_folder, module, command):
    """What an install of the build's release folder puts down, less the
    distribution's own metadata: the module, the package with the files
    pip compiles, and the command."""
    package = package_files(build_folder)
    return ({"%s/%s" % (site, module), command} |
            {"%s/marlstone_copy/%s%s" % (site, n, c) for n in package for c in ("", "c")})


def check_installed(found, root, site, build_folder, module, command):
    """Asserts that `found`, the files an install put down below `root`,
    are the build's and the command, with the distribution's metadata."""
    metadata = {f for f in found if re.match(re.escape(site) + r"/marlstone-[0-9.]+\.dist-info/", f)}
    assert found - metadata == installed_files(site, build_folder, module, command)
    entry_points, = [f for f in metadata if f.endswith("/entry_points.txt")]
    with open(os.path.join(root, entry_points)) as f:
        assert "marlstone-copy = marlstone_copy.cli.entry:main" in f.read()
    # The CMake build's files, as they are.
    for name in [module] + ["marlstone_copy/" + n for n in package_files(build_folder)]:
        with open(os.path.join(build_folder, name), "rb") as a, open(os.path.join(root, site, name), "rb") as b:
            assert a.read() == b.read(), name


def run_from_elsewhere(tmp_path, command, env, src, dst):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    done = subprocess.run(command + [src, dst], cwd=str(elsewhere), env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=DEADLINE)
    assert os.listdir(str(elsewhere)) == []
    return done


def check_run(done, tmp_path, launched, line_end):
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    if launched:
        assert CLOSING.fullmatch(done.stderr[:-len(line_end)]) and done.stderr.endswith(line_end), done.stderr
    else:
        assert done.stderr == b"", done.stderr
    check_copied(str(tmp_path / "my data" / "src"), str(tmp_path / "my data" / "dst"), done.stdout, line_end)


WINDOWS_RUNS = [
    # id, the Windows program (PYTHON: the Python's folder, INSTALL: the
    # folder the install went into) and its arguments before SRC DST, it is
    # the launcher
    ("command", ["INSTALL/Scripts/marlstone-copy.exe"], True),
    ("launcher", ["PYTHON/python.exe", "-m", "marlstone_copy"], True),
    ("module", ["PYTHON/python.exe", "-c", "import marlstone"], False),
]


def check_windows_run(tmp_path, python, installed, command, launched, env, build=WIN64_BUILD):
    """Runs one of WINDOWS_RUNS on a copy of the sample set under the
    Windows host of `build`, and checks what it did."""
    sample_copy(tmp_path)
    program = command[0].replace("PYTHON", python).replace("INSTALL", installed)
    done = run_from_elsewhere(tmp_path, under_windows(program, *command[1:], build=build), env,
                              "..\\my data\\src", "..\\my data\\dst")
    check_run(done, tmp_path, launched, b"\r\n")
