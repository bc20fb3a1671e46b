"""The wheels of build/wheels (scripts/wheels.sh), installed, run and
uninstalled as pip users do:

- each Linux wheel by Debian 11's pip 20.3.4 for one user into a fresh
  HOME (whose name holds a space and a quote), under a host of its system:
  the x86_64 wheel under Debian 11's python2.7 on glibc 2.31
  (scripts/bullseye_root.sh) and under a narrow host, cp27m
  (scripts/narrow_host.sh); the i686 wheel under Debian's i386 host
  (scripts/i386_root.sh), where the kernel runs 32-bit programs;
- each Windows wheel by the pip of a Windows host of its width made as
  python.org's installer makes it (in a folder whose name holds a space),
  under wine: into that Python's folder, and for one user into a fresh
  user base.

The install holds the CMake build's own files and the command; the command,
the launcher and the module then run from another folder on the sample set
and copy it whole; `pip uninstall` leaves no file of them, though the runs
wrote compiled files. Each pass of the test command picks its hosts by
their ids (-k): scripts/test_wheels.sh the x86_64 and win_amd64 ones,
scripts/test_wheels_32bit.sh the i686 and win32 ones, scripts/test_narrow.sh
the narrow one. The cases of one file run in order (--dist loadfile)."""
import dataclasses
import glob
import os

import pytest

import manylinux
from installs import (LINUX_SITE, WINDOWS_RUNS, check_installed, check_run, check_windows_run, run_from_elsewhere)
from pip_hosts import (BUILD, BULLSEYE_PYTHON, DEBIAN_PIP, I386_BUILD, I386_PIP, I386_PYTHON, NARROW_PIP,
                       NARROW_PYTHON, OFFLINE, WHEELS, WINDOWS_WHEELS, environment, make_windows_python,
                       no_32bit_reason, run, under_windows, windows_path)
from sample_copies import files_under, sample_copy


def the_wheel(tags):
    found = glob.glob(os.path.join(WHEELS, "marlstone-*-%s.whl" % tags))
    assert len(found) == 1, "build/wheels holds %r" % os.listdir(WHEELS)
    return found[0]


def linux_wheel(machine):
    return the_wheel("cp27-cp27m.cp27mu-" + ".".join("%s_%s" % (p[0], machine) for p in manylinux.POLICIES))


# --- Linux ------------------------------------------------------------------

@dataclasses.dataclass
class LinuxHost:
    name: str       # the host's id
    pip: list       # the pip command
    python: str     # the host's python2.7
    build: str      # the CMake build whose module the wheel packs
    machine: str    # the wheel's machine
    needs_32bit: bool


LINUX_HOSTS = [
    LinuxHost("x86_64", DEBIAN_PIP, BULLSEYE_PYTHON, BUILD, "x86_64", False),
    LinuxHost("narrow", NARROW_PIP, NARROW_PYTHON, BUILD, "x86_64", False),
    LinuxHost("i686", I386_PIP, I386_PYTHON, I386_BUILD, "i686", True),
]


@dataclasses.dataclass
class LinuxInstall:
    host: LinuxHost
    home: object    # the user's home, a pathlib path


@pytest.fixture(scope="module", params=LINUX_HOSTS, ids=[h.name for h in LINUX_HOSTS])
def linux_install(request, tmp_path_factory):
    host = request.param
    reason = host.needs_32bit and no_32bit_reason()
    if reason:
        pytest.skip(reason)
    home = tmp_path_factory.mktemp("linux") / 'pip user "q"'
    home.mkdir()
    run(host.pip + ["install", "--user"] + OFFLINE + [linux_wheel(host.machine)], env=environment(HOME=str(home)))
    return LinuxInstall(host, home)


def test_the_linux_wheel_installs_the_build_s_files_for_one_user(linux_install):
    i = linux_install
    check_installed(files_under(str(i.home)), str(i.home), LINUX_SITE, os.path.join(i.host.build, "py", "release"),
                    "marlstone.so", ".local/bin/marlstone-copy")


LINUX_RUNS = [
    # id, the command before SRC DST (HOME stands for the user's home,
    # PYTHON for the host's python2.7), it is the launcher, the one host
    # whose install it runs (None: every host's)
    ("command", ["HOME/.local/bin/marlstone-copy"], True, None),
    ("launcher", ["PYTHON", "-m", "marlstone_copy"], True, None),
    ("module", ["PYTHON", "-c", "import marlstone"], False, None),
    # The same install under this machine's own python2.7 and glibc 2.36.
    ("module-on-glibc-2.36", ["/usr/bin/python2.7", "-c", "import marlstone"], False, "x86_64"),
]


@pytest.mark.parametrize("command,launched,under", [r[1:] for r in LINUX_RUNS], ids=[r[0] for r in LINUX_RUNS])
def test_the_linux_install_runs_from_another_folder(tmp_path, linux_install, command, launched, under):
    i = linux_install
    if under not in (None, i.host.name):
        pytest.skip("a run of the %s install alone" % under)
    sample_copy(tmp_path)
    command = [c.replace("HOME", str(i.home)).replace("PYTHON", i.host.python) for c in command]

    done = run_from_elsewhere(tmp_path, command, environment(HOME=str(i.home)), "../my data/src", "../my data/dst")

    check_run(done, tmp_path, launched, b"\n")


def test_pip_uninstall_leaves_no_file_in_the_home(linux_install):
    i = linux_install
    assert any(f.endswith(".pyc") for f in files_under(str(i.home)))

    run(i.host.pip + ["uninstall", "-y", "marlstone"], env=environment(HOME=str(i.home)))

    assert files_under(str(i.home)) == set()


# --- Windows ----------------------------------------------------------------

WINDOWS_INSTALLS = [
    # id, pip install's options, where the install goes (PYTHON: the
    # Python's folder, USER: the user's base), the site folder there
    ("into-the-python", [], "PYTHON", "Lib/site-packages"),
    ("for-one-user", ["--user"], "USER", "Python27/site-packages"),
]


@dataclasses.dataclass
class WindowsInstall:
    build: str      # the Windows build, whose host runs the Python
    python: str     # the Python's folder
    env: dict       # the environment of its runs
    installed: str  # the folder the install went into
    site: str       # the site folder there
    before: set     # the files there before the install


@pytest.fixture(scope="module", params=[(w, i[1:]) for w in WINDOWS_WHEELS for i in WINDOWS_INSTALLS],
                ids=["%s-%s" % (w[0], i[0]) for w in WINDOWS_WHEELS for i in WINDOWS_INSTALLS])
def windows_install(request, tmp_path_factory):
    (platform, build), (options, into, site) = request.param
    if not os.path.isfile(os.path.join(build, "host", "python", "python.exe")):
        pytest.skip(no_32bit_reason() or "%s holds no Windows host (scripts/build_win32.sh)" % build)
    base = tmp_path_factory.mktemp("windows")
    python = make_windows_python(str(base / "Python 27"), build=build)
    user_base = base / "user base"
    user_base.mkdir()
    # Wine sets APPDATA itself: the user's base is given as Python lets one be.
    env = environment(windows=True, PYTHONUSERBASE=windows_path(str(user_base)))
    installed = python if into == "PYTHON" else str(user_base)
    before = files_under(installed)
    run(under_windows(os.path.join(python, "python.exe"), "-m", "pip", "install",
                      *options + OFFLINE + [windows_path(the_wheel("cp27-cp27m-" + platform))], build=build), env=env)
    return WindowsInstall(build, python, env, installed, site, before)


def test_the_windows_wheel_installs_the_build_s_files_and_the_command(windows_install):
    w = windows_install
    check_installed(files_under(w.installed) - w.before, w.installed, w.site,
                    os.path.join(w.build, "py", "release"), "marlstone.pyd", "Scripts/marlstone-copy.exe")


@pytest.mark.parametrize("command,launched", [r[1:] for r in WINDOWS_RUNS], ids=[r[0] for r in WINDOWS_RUNS])
def test_the_windows_install_runs_from_another_folder(tmp_path, windows_install, command, launched):
    w = windows_install
    check_windows_run(tmp_path, w.python, w.installed, command, launched, w.env, build=w.build)


def test_pip_uninstall_leaves_the_windows_install_s_folder_as_it_was(windows_install):
    w = windows_install
    assert any(f.endswith(".pyc") for f in files_under(w.installed) - w.before)

    run(under_windows(os.path.join(w.python, "python.exe"), "-m", "pip", "uninstall", "-y", "marlstone",
                      build=w.build), env=w.env)

    assert files_under(w.installed) == w.before
