"""The interpreters the wheels are built and installed under, as pip users
have them, and how this machine runs them (scripts/wheels.sh and
tests/packaging):

- Debian 11's python2.7 on glibc 2.31, in the root that
  scripts/bullseye_root.sh unpacks under build/, with Debian 11's pip 20.3.4
  run from its wheel (it finds the wheels it runs on beside it);
- the i386 host that the i386 build runs (build/i386), with the same pip,
  which scripts/i386_root.sh unpacks beside it;
- the Windows hosts (build/win64, python.exe under wine64; build/win32, the
  32-bit one under the 32-bit wine), of which a copy is made into a Python
  as python.org's installer lays it out: with the pip and setuptools of its
  own ensurepip, and Scripts\\ beside python.exe.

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
WIN32_BUILD = os.path.join(BUILD, "win32")
I386_BUILD = os.path.join(BUILD, "i386")
# The i386 host (scripts/i386_root.sh: Debian's, with Debian 11's pip beside
# it) as the i386 build runs it, on this machine's 32-bit C library.
I386_ROOT = os.path.join(BUILD, "i386-root")
I386_PYTHON = os.path.join(I386_BUILD, "host", "bin", "python2.7")
I386_PIP = [I386_PYTHON, os.path.join(I386_ROOT, "usr", "share", "python-wheels", "pip-20.3.4-py2.py3-none-any.whl",
                                      "pip")]
# A narrow host (scripts/narrow_host.sh: the host's source built with
# --enable-unicode=ucs2, cp27m), with the same pip beside it.
NARROW_ROOT = os.path.join(BUILD, "narrow-host")
NARROW_PYTHON = os.path.join(NARROW_ROOT, "usr", "bin", "python2.7")
NARROW_PIP = [NARROW_PYTHON, os.path.join(NARROW_ROOT, "usr", "share", "python-wheels",
                                          "pip-20.3.4-py2.py3-none-any.whl", "pip")]


def no_32bit_reason():
    """Why this kernel runs no 32-bit x86 program (scripts/runs_32bit.sh),
    or None where it runs them."""
    done = subprocess.run(["bash", os.path.join(REPO, "scripts", "runs_32bit.sh")], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, universal_newlines=True, timeout=120)
    return None if done.returncode == 0 else done.stdout.strip()


def windows_host(build=WIN64_BUILD):
    """python.exe of a Windows build's host under wine as a command of this
    machine (cmake/win64_host.cmake)."""
    return os.path.join(build, "host", "bin", "python2.7")


def windows_host_dir(build=WIN64_BUILD):
    """The folder of a Windows build's host (python.exe, Lib\\, DLLs\\)."""
    return os.path.join(build, "host", "python")


WINDOWS_HOST = windows_host()
WINDOWS_HOST_DIR = windows_host_dir()
# Each Windows wheel's platform tag, and the build whose module it packs.
WINDOWS_WHEELS = [("win_amd64", WIN64_BUILD), ("win32", WIN32_BUILD)]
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


def under_windows(program, *args, build=WIN64_BUILD):
    """The command that runs the Windows program at `program` (a path of
    this machine) with `args` under the Windows host of `build`."""
    return [windows_host(build), "-c", SPAWN, windows_path(program)] + list(args)


# The deadline of each command run here: a pip install, a build of the
# module by pip, a run of the job on the sample set.
DEADLINE = 900


def run(command, **kwargs):
    """Runs `command` with no input; raises with its output when it fails."""
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=DEADLINE, **kwargs)
    if done.returncode != 0:
        raise RuntimeError("%s exited %d:\n%s" % (" ".join(command), done.returncode,
                                                 done.stdout.decode(errors="replace")))
    return done.stdout.decode(errors="replace")


def make_windows_python(folder, build=WIN64_BUILD):
    """A copy of the Windows host of `build` at `folder`, with pip and
    setuptools installed by its own ensurepip (pip 19.2.3, setuptools
    41.2.0, and Scripts\\pip.exe), as python.org's installer makes them."""
    shutil.copytree(windows_host_dir(build), folder, symlinks=True)
    run(under_windows(os.path.join(folder, "python.exe"), "-m", "ensurepip", build=build),
        env=environment(windows=True))
    return folder
