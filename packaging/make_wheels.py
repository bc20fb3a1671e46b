"""Builds the two wheels into build/wheels from the CMake builds, which have
done all the compiling (scripts/wheels.sh runs this after them):

  marlstone-VERSION-cp27-cp27mu-manylinux2014_x86_64.whl   of build/ (Linux)
  marlstone-VERSION-cp27-cp27m-win_amd64.whl               of build/win64

Each is made by setuptools' bdist_wheel (setup.py) under the interpreter it
is for, which gives it its interpreter and ABI tags. The Linux one: under
Debian 11's python2.7, with Debian 11's setuptools 44.1.1 and wheel 0.34.2,
tagged manylinux once packaging/manylinux.py finds the module within that
tag. The Windows one: under a Python made from the Windows host as
python.org's installer makes it, with its own setuptools and Debian 11's
wheel 0.34.2 (Debian's setuptools is patched for Debian's distutils and
runs under no other). What they make meanwhile goes to build/wheel-work.
Python 3.
"""
import glob
import os
import shutil
import sys

import manylinux
from pip_hosts import (BUILD, BULLSEYE_PYTHON, DEBIAN_PIP, DEBIAN_WHEELS, OFFLINE, REPO, WHEELS, WIN64_BUILD,
                       environment, make_windows_python, run, under_windows, windows_path)

WORK = os.path.join(BUILD, "wheel-work")


def bdist_wheel(work, name=lambda path: path):
    """setup.py's arguments that build a wheel into build/wheels and make
    everything else under `work` (each path given as `name` gives it)."""
    os.makedirs(os.path.join(work, "egg-info"))
    return ["setup.py", "-q", "egg_info", "--egg-base", name(os.path.join(work, "egg-info")),
            "build", "--build-base", name(os.path.join(work, "build")),
            "bdist_wheel", "--bdist-dir", name(os.path.join(work, "bdist")), "--dist-dir", name(WHEELS)]


def linux_wheel():
    module = os.path.join(BUILD, "py", "release", "marlstone.so")
    refused = manylinux.findings(module)
    if refused:
        sys.exit("\n".join("%s: %s" % (module, line) for line in refused))
    work = os.path.join(WORK, "linux")
    tools = os.path.join(work, "tools")
    run(DEBIAN_PIP + ["install", "-q"] + OFFLINE + ["--find-links", DEBIAN_WHEELS, "--target", tools,
                                                    "setuptools", "pkg_resources", "wheel"], env=environment())
    run([BULLSEYE_PYTHON] + bdist_wheel(work) + ["--plat-name", manylinux.TAG], cwd=REPO,
        env=environment(PYTHONPATH=tools, MARLSTONE_CMAKE_BUILD=BUILD))


def windows_wheel():
    work = os.path.join(WORK, "win64")
    python = os.path.join(make_windows_python(os.path.join(work, "python")), "python.exe")
    wheel, = glob.glob(os.path.join(DEBIAN_WHEELS, "wheel-*.whl"))
    env = environment(windows=True)
    run(under_windows(python, "-m", "pip", "install", "-q", *OFFLINE + [windows_path(wheel)]), env=env)
    run(under_windows(python, *bdist_wheel(work, windows_path)), cwd=REPO,
        env=environment(windows=True, MARLSTONE_CMAKE_BUILD=windows_path(WIN64_BUILD)))


def main():
    for folder in (WHEELS, WORK):
        shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(WHEELS)
    linux_wheel()
    windows_wheel()
    for name in sorted(os.listdir(WHEELS)):
        print("wheels: %s" % os.path.join(WHEELS, name))


if __name__ == "__main__":
    main()
