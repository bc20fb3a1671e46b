"""The install, into a temporary prefix that stands for ~/.local (HOME is a
scratch folder whose name holds non-ASCII characters and a quote):
`cmake --install` puts both modules and the launcher into the folder that
the interpreter names for that prefix, and the command into bin/, nothing
else; then runs from another folder, without PYTHONPATH, find them: the
command, the module under the release interpreter, and the launcher under
the debug one.  Last, the uninstall leaves HOME as it was, though the runs
wrote compiled files beside the package.  Run by the ctest entry `install`,
which names the build; the e2e entries skip it."""
import os
import stat
import subprocess

import pytest

import harness
from harness import REPO
from launcher_run import CLOSING, run_launcher
from nothing_lost import check_nothing_lost, listing, progress_lines
from on_disk import make_dataset
from tables import table_params

BUILD = os.environ.get("MARLSTONE_BUILD_DIR")
RELEASE = os.environ.get("MARLSTONE_PYTHON", "/usr/bin/python2.7")
DEBUG = os.environ.get("MARLSTONE_PYTHON_DBG", "/usr/bin/python2.7-dbg")
CMAKE = os.environ.get("MARLSTONE_CMAKE", "cmake")

pytestmark = pytest.mark.skipif(not BUILD, reason="run by the ctest entry install, which names the build")


def ask(python, code, home):
    """What `python -c code` prints, with HOME set to home."""
    proc = harness.start([python, "-c", code], env={"HOME": str(home)}, module_dir=False)
    out, err = harness.finish(proc)
    assert proc.returncode == 0, err.decode(errors="replace")
    return out.decode()


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """(home, prefix, the platform site folder) after the install into home/.local."""
    home = tmp_path_factory.mktemp("home") / 'jos\u00e9 "q"'
    home.mkdir()
    prefix = home / ".local"
    done = subprocess.run([CMAKE, "--install", BUILD, "--prefix", str(prefix)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    assert done.returncode == 0, done.stdout.decode(errors="replace")
    site = ask(RELEASE, "import sys; from distutils import sysconfig; "
                        "sys.stdout.write(sysconfig.get_python_lib(plat_specific=True, prefix=%r))"
                        % str(prefix), home)
    return home, prefix, site


def test_the_install_puts_what_the_interpreter_names_and_nothing_else(installed):
    home, prefix, site = installed
    source = REPO / "launcher" / "marlstone_copy"
    package = sorted(os.path.relpath(os.path.join(folder, n), str(source))
                     for folder, _, files in os.walk(str(source)) for n in files if n.endswith(".py"))
    want = {"bin/marlstone-copy", os.path.relpath(site, prefix) + "/marlstone.so",
            os.path.relpath(site, prefix) + "/marlstone_d.so"}
    # The package: its sources and the modules the build makes (the version,
    # the steps of job/steps.h).
    want |= {os.path.relpath(site, prefix) + "/marlstone_copy/" + n for n in package + ["version.py", "steps.py"]}
    found = {os.path.relpath(os.path.join(folder, n), prefix)
             for folder, _, files in os.walk(prefix) for n in files}
    assert found == want
    # The interpreter's own user site under that HOME is the same folder.
    assert ask(RELEASE, "import site, sys; sys.stdout.write(site.USER_SITE)", home) == site
    command = prefix / "bin" / "marlstone-copy"
    assert os.stat(command).st_mode & stat.S_IXUSR
    assert command.read_text().split("\n")[0] == "#!" + RELEASE


RUNS = [
    # id, how it starts (PREFIX stands for the install prefix), HOME set to
    # the scratch one, the launcher runs (and ends with its closing line)
    ("command", ["PREFIX/bin/marlstone-copy"], False, True),
    ("module-release", [RELEASE, "-c", "import marlstone"], True, False),
    ("launcher-debug", [DEBUG, "-m", "marlstone_copy"], True, True),
]


@pytest.mark.parametrize("command,with_home,launched", table_params(RUNS))
def test_a_run_from_another_folder_finds_the_install(tmp_path, installed, command, with_home, launched):
    home, prefix, _ = installed
    make_dataset(str(tmp_path / "data" / "src"), ["a", "b", "c"])
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    command = [c.replace("PREFIX", str(prefix)) for c in command]

    # Compiled files are written, as a user's runs write them.
    env = dict({"HOME": str(home)} if with_home else {}, PYTHONDONTWRITEBYTECODE=None)
    run = run_launcher(["../data/src", "../data/dst"], cwd=str(elsewhere), command=command, env=env)

    assert run.returncode == 0, run.describe()
    assert [CLOSING.fullmatch(m) is not None for m in run.messages] == ([True] if launched else []), \
        run.describe()
    src, dst = tmp_path / "data" / "src", tmp_path / "data" / "dst"
    order = listing(str(src))
    records, in_flight = check_nothing_lost(str(src), str(dst), order, {})
    assert (len(records), in_flight) == (len(order), {})
    assert run.stdout == progress_lines(records, len(order))
    assert os.listdir(str(elsewhere)) == []


def test_the_uninstall_leaves_home_as_it_was(installed):
    home, prefix, site = installed
    assert [n for n in os.listdir(os.path.join(site, "marlstone_copy")) if n.endswith(".pyc")], \
        "the runs wrote no compiled files to take away"

    done = subprocess.run([CMAKE, "--build", BUILD, "--target", "uninstall"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)

    assert done.returncode == 0, done.stdout.decode(errors="replace")
    assert os.listdir(str(home)) == []
