"""The two wheels of build/wheels (scripts/wheels.sh), installed, run and
uninstalled as pip users do:

- the Linux wheel, by Debian 11's pip 20.3.4 for one user into a fresh
  HOME (whose name holds a space and a quote), under Debian
  11's python2.7 on glibc 2.31 (scripts/bullseye_root.sh);
- the Windows wheel, by the pip of a Windows host made as python.org's
  installer makes it (in a folder whose name holds a space), under wine64:
  into that Python's folder, and for one user into a fresh user base.

The install holds the CMake build's own files and the command; the command,
the launcher and the module then run from another folder on the sample set
and copy it whole; `pip uninstall` leaves no file of them, though the runs
wrote compiled files. Run by scripts/test_wheels.sh once the wheels are
built; the cases of one file run in order (--dist loadfile)."""
import dataclasses
import glob
import os

import pytest

import manylinux
from installs import (LINUX_SITE, WINDOWS_RUNS, WINDOWS_SITE, check_installed, check_run, check_windows_run,
                      run_from_elsewhere)
from pip_hosts import (BUILD, BULLSEYE_PYTHON, DEBIAN_PIP, OFFLINE, WHEELS, WIN64_BUILD, environment,
                       make_windows_python, run, under_windows, windows_path)
from sample_copies import files_under, sample_copy


def the_wheel(tags):
    found = glob.glob(os.path.join(WHEELS, "marlstone-*-%s.whl" % tags))
    assert len(found) == 1, "build/wheels holds %r" % os.listdir(WHEELS)
    return found[0]


# --- Linux ------------------------------------------------------------------

@pytest.fixture(scope="module")
def linux_home(tmp_path_factory):
    home = tmp_path_factory.mktemp("linux") / 'pip user "q"'
    home.mkdir()
    run(DEBIAN_PIP + ["install", "--user"] + OFFLINE + [the_wheel("cp27-cp27mu-" + manylinux.TAG)],
        env=environment(HOME=str(home)))
    return home


def test_the_linux_wheel_installs_the_build_s_files_for_one_user(linux_home):
    check_installed(files_under(str(linux_home)), str(linux_home), LINUX_SITE, os.path.join(BUILD, "py", "release"),
                    "marlstone.so", ".local/bin/marlstone-copy")


LINUX_RUNS = [
    # id, the command before SRC DST (HOME stands for the user's home), it is the launcher
    ("command", ["HOME/.local/bin/marlstone-copy"], True),
    ("launcher", [BULLSEYE_PYTHON, "-m", "marlstone_copy"], True),
    ("module", [BULLSEYE_PYTHON, "-c", "import marlstone"], False),
    # The same install under this machine's own python2.7 and glibc 2.36.
    ("module-on-glibc-2.36", ["/usr/bin/python2.7", "-c", "import marlstone"], False),
]


@pytest.mark.parametrize("command,launched", [r[1:] for r in LINUX_RUNS], ids=[r[0] for r in LINUX_RUNS])
def test_the_linux_install_runs_from_another_folder(tmp_path, linux_home, command, launched):
    sample_copy(tmp_path)
    command = [c.replace("HOME", str(linux_home)) for c in command]

    done = run_from_elsewhere(tmp_path, command, environment(HOME=str(linux_home)),
                              "../my data/src", "../my data/dst")

    check_run(done, tmp_path, launched, b"\n")


def test_pip_uninstall_leaves_no_file_in_the_home(linux_home):
    assert any(f.endswith(".pyc") for f in files_under(str(linux_home)))

    run(DEBIAN_PIP + ["uninstall", "-y", "marlstone"], env=environment(HOME=str(linux_home)))

    assert files_under(str(linux_home)) == set()


# --- Windows ----------------------------------------------------------------

WINDOWS_INSTALLS = [
    # id, pip install's options, where the install goes (PYTHON: the
    # Python's folder, USER: the user's base), the site folder there
    ("into-the-python", [], "PYTHON", "Lib/site-packages"),
    ("for-one-user", ["--user"], "USER", "Python27/site-packages"),
]


@dataclasses.dataclass
class WindowsInstall:
    python: str     # the Python's folder
    env: dict       # the environment of its runs
    installed: str  # the folder the install went into
    site: str       # the site folder there
    before: set     # the files there before the install


@pytest.fixture(scope="module", params=[i[1:] for i in WINDOWS_INSTALLS], ids=[i[0] for i in WINDOWS_INSTALLS])
def windows_install(request, tmp_path_factory):
    options, into, site = request.param
    base = tmp_path_factory.mktemp("windows")
    python = make_windows_python(str(base / "Python 27"))
    user_base = base / "user base"
    user_base.mkdir()
    # Wine sets APPDATA itself: the user's base is given as Python lets one be.
    env = environment(windows=True, PYTHONUSERBASE=windows_path(str(user_base)))
    installed = python if into == "PYTHON" else str(user_base)
    before = files_under(installed)
    run(under_windows(os.path.join(python, "python.exe"), "-m", "pip", "install",
                      *options + OFFLINE + [windows_path(the_wheel("cp27-cp27m-win_amd64"))]), env=env)
    return WindowsInstall(python, env, installed, site, before)


def test_the_windows_wheel_installs_the_build_s_files_and_the_command(windows_install):
    w = windows_install
    check_installed(files_under(w.installed) - w.before, w.installed, w.site,
                    os.path.join(WIN64_BUILD, "py", "release"), "marlstone.pyd", "Scripts/marlstone-copy.exe")


@pytest.mark.parametrize("command,launched", [r[1:] for r in WINDOWS_RUNS], ids=[r[0] for r in WINDOWS_RUNS])
def test_the_windows_install_runs_from_another_folder(tmp_path, windows_install, command, launched):
    w = windows_install
    check_windows_run(tmp_path, w.python, w.installed, command, launched, w.env)


def test_pip_uninstall_leaves_the_windows_install_s_folder_as_it_was(windows_install):
    w = windows_install
    assert any(f.endswith(".pyc") for f in files_under(w.installed) - w.before)

    run(under_windows(os.path.join(w.python, "python.exe"), "-m", "pip", "uninstall", "-y", "marlstone"),
        env=w.env)

    assert files_under(w.installed) == w.before
