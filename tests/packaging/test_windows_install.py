"""The CMake install of the Windows build into a Windows host's folder, as a
Windows user who builds does it: `cmake --install BUILD --prefix FOLDER`
puts the module and the launcher package into FOLDER's Lib\\site-packages
and the command marlstone-copy.exe into its Scripts\\, nothing else; the
command (with arguments holding spaces, and its exit codes), the launcher
and the module then run from another folder under the Windows host; the
uninstall leaves the folder as it was, though the runs wrote compiled
files; and an install that would put nothing down (into a prefix that is
no host's folder, or of a component the build has none of) is refused
with nothing put down. The host is a copy of build/win64's, in a folder whose name holds a
space. Run by the ctest entry win64_host_cmake_install, which names the
build."""
import os
import shutil
import subprocess

import pytest

from installs import WINDOWS_RUNS, WINDOWS_SITE, check_windows_run, installed_files
from pip_hosts import DEADLINE, WIN64_BUILD, WINDOWS_HOST_DIR, environment, under_windows
from sample_copies import files_under

CMAKE = os.environ.get("MARLSTONE_CMAKE", "cmake")


def cmake(*args):
    return subprocess.run([CMAKE] + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=DEADLINE)


REFUSED = [
    # id, the files the prefix holds, cmake's options after the prefix, the
    # message
    ("no-python-exe", [], [], "{prefix} holds no python.exe: give the Windows host's folder as the prefix"),
    ("a-component-of-none", ["python.exe"], ["--component", "launcher"],
     "this build installs no component launcher: give no --component, and all of it is installed"),
]


@pytest.mark.parametrize("holds,options,message", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_an_install_that_would_put_nothing_down_is_refused(tmp_path, holds, options, message):
    prefix = tmp_path / "Program Files" / "marlstone"
    prefix.mkdir(parents=True)
    for name in holds:
        (prefix / name).write_bytes(b"")

    done = cmake("--install", WIN64_BUILD, "--prefix", str(prefix), *options)

    assert done.returncode != 0
    # CMake wraps the message's lines.
    said = " ".join(done.stdout.decode().split())
    assert message.format(prefix=prefix) in said, said
    assert files_under(str(prefix)) == set(holds)


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    """(the host's folder with the install, its files before it)."""
    folder = str(tmp_path_factory.mktemp("install") / "Python 27")
    shutil.copytree(WINDOWS_HOST_DIR, folder, symlinks=True)
    before = files_under(folder)
    done = cmake("--install", WIN64_BUILD, "--prefix", folder)
    assert done.returncode == 0, done.stdout.decode(errors="replace")
    return folder, before


def test_the_install_puts_the_module_package_and_command_into_the_host_s_folders(host):
    folder, before = host
    release = os.path.join(WIN64_BUILD, "py", "release")
    assert files_under(folder) - before == {f for f in installed_files(WINDOWS_SITE, release, "marlstone.pyd",
                                                                       "Scripts/marlstone-copy.exe")
                                           if not f.endswith(".pyc")}


@pytest.mark.parametrize("command,launched", [r[1:] for r in WINDOWS_RUNS], ids=[r[0] for r in WINDOWS_RUNS])
def test_what_it_installed_runs_from_another_folder(tmp_path, host, command, launched):
    check_windows_run(tmp_path, host[0], host[0], command, launched, environment(windows=True))


@pytest.mark.parametrize("args,code,stderr_starts", [
    (["--check", "..\\missing", "..\\dst"], 1, b"marlstone-copy: "),
    (["--no-such-option"], 2, b"usage: marlstone-copy "),
], ids=["check-refuses", "usage-error"])
def test_the_command_passes_the_launcher_s_exit_code_on(tmp_path, host, args, code, stderr_starts):
    folder, _ = host
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()

    done = subprocess.run(under_windows(os.path.join(folder, "Scripts", "marlstone-copy.exe"), *args),
                          cwd=str(elsewhere), env=environment(windows=True), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=DEADLINE)

    assert (done.returncode, done.stdout) == (code, b""), done.stderr
    assert done.stderr.startswith(stderr_starts), done.stderr


def test_the_uninstall_leaves_the_host_s_folder_as_it_was(host):
    folder, before = host
    assert any(f.endswith(".pyc") for f in files_under(folder) - before)

    done = cmake("--build", WIN64_BUILD, "--target", "uninstall")

    assert done.returncode == 0, done.stdout.decode(errors="replace")
    assert files_under(folder) == before
