"""The interpreters the wheels are built and installed under, as pip users
have them, and how this machine runs them (scripts/wheels.sh and
tests/packaging):

- Debian 11's python2.7 on glibc 2.31, in the root that
  scripts/bullseye_root.sh unpacks under build/, with Debian 11's pip 20.3.4
  run from its wheel (it finds the wheels it runs on beside it);
- the Windows host (build/win64, python.exe under wine64), of which a copy
  is made into a Python as python.org's installer lays it out: with the pip
  and setuptools of its own ensurepip, and Scripts\\ beside python.exe.

Every pip here runs offline and without this machine's pip settings (its
PIP_* variables and configuration files). Python 3.
"""
import os
import shutil
import subprocess

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(REPO, "build")
WHEELS = os.path.join(BUILD, "wheels")

BULLSEYE_ROOT = os.path.join(BUILD, "bullseye-root")
BULLSEYE_PYTHON = os.path.join(BULLSEYE_ROOT, "usr", "bin", "python2.7")
DEBIAN_WHEELS = os.path.join(BULLSEYE_ROOT, "usr", "share", "python-wheels")
DEBIAN_PIP = [BULLSEYE_PYTHON, os.path.join(DEBIAN_WHEELS, "pip-20.3.4-py2.py3-none-any.whl", "pip")]

WIN64_BUILD = os.environ.get("MARLSTONE_WIN64_BUILD") or os.path.join(BUILD, "win64")
# python.exe under wine64 as a command of this machine (cmake/win64_host.cmake).
WINDOWS_HOST = os.path.join(WIN64_BUILD, "host", "bin", "python2.7")
WINDOWS_HOST_DIR = os.path.join(WIN64_BUILD, "host", "python")
# A Windows program is started by the host's python.exe, as one Windows
# process starts another, and its exit code is the host's.
SPAWN = "import subprocess, sys; sys.exit(subprocess.call(sys.argv[1:]))"

OFFLINE = ["--no-index", "--no-cache-dir", "--disable-pip-version-check"]


def windows_path(path):
    """The Windows name of a path of this machine (wine maps drive Z: to /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def environment(windows=False, **changes):
    """This process's environment without its pip and Python settings, with
    `changes` (a value of None removes the variable)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PIP_", "PYTHON"))}
    env["PIP_CONFIG_FILE"] = "nul" if windows else os.devnull
    for key, value in changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def under_windows(program, *args):
    """The command that runs the Windows program at `program` (a path of
    this machine) with `args` under the Windows host."""
    return [WINDOWS_HOST, "-c", SPAWN, windows_path(program)] + list(args)


def run(command, **kwargs):
    """Runs `command` with no input; raises with its output when it fails."""
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          **kwargs)
    if done.returncode != 0:
        raise RuntimeError("%s exited %d:\n%s" % (" ".join(command), done.returncode,
                                                 done.stdout.decode(errors="replace")))
    return done.stdout.decode(errors="replace")


def make_windows_python(folder):
    """A copy of the Windows host at `folder`, with pip and setuptools
    installed by its own ensurepip (pip 19.2.3, setuptools 41.2.0, and
    Scripts\\pip.exe), as python.org's installer makes them."""
    shutil.copytree(WINDOWS_HOST_DIR, folder, symlinks=True)
    run(under_windows(os.path.join(folder, "python.exe"), "-m", "ensurepip"), env=environment(windows=True))
    return folder
