"""Builds the wheels and the sdist into build/wheels from the CMake builds,
which have done all the compiling (scripts/wheels.sh runs this after them):

  marlstone-VERSION-cp27-cp27m.cp27mu-manylinux1_x86_64.manylinux2014_x86_64.whl  of build/ (Linux x86_64)
  marlstone-VERSION-cp27-cp27m.cp27mu-manylinux1_i686.manylinux2014_i686.whl      of build/i386 (Linux i686)
  marlstone-VERSION-cp27-cp27m-win_amd64.whl                                      of build/win64
  marlstone-VERSION-cp27-cp27m-win32.whl                                          of build/win32
  marlstone-VERSION.tar.gz                                                        the sources

Each wheel is made by setuptools' bdist_wheel (setup.py) under an
interpreter of its system, which gives it its interpreter and ABI tags. The
Linux ones: under Debian 11's python2.7, with Debian 11's setuptools 44.1.1
and wheel 0.34.2, each for its module's machine, and then given every tag
its module keeps to (packaging/retag.py): the platform tags of each
manylinux policy packaging/manylinux.py finds it within, and cp27m beside
the interpreter's cp27mu where packaging/unicode_width.py finds no import
that follows the unicode width. The Windows ones: under a Python made from
the 64-bit Windows host as python.org's installer makes it, with its own
setuptools and Debian 11's wheel 0.34.2 (Debian's setuptools is patched for
Debian's distutils and runs under no other), each for its build's platform.
The sdist: under Debian 11's python2.7 too, with the C++ and CMake sources
that MANIFEST.in names, which `pip install` of it builds as of a checkout.
What they make meanwhile goes to build/wheel-work. Python 3.
"""
import glob
import os
import shutil
import sys

import manylinux
import unicode_width
from pip_hosts import (BUILD, BULLSEYE_PYTHON, DEBIAN_PIP, DEBIAN_WHEELS, I386_BUILD, OFFLINE, REPO, WHEELS,
                       WINDOWS_WHEELS, environment, make_windows_python, run, under_windows, windows_path)
from retag import retag

WORK = os.path.join(BUILD, "wheel-work")


def bdist_wheel(work, name=lambda path: path):
    """setup.py's arguments that build a wheel into build/wheels and make
    everything else under `work` (each path given as `name` gives it)."""
    os.makedirs(os.path.join(work, "egg-info"))
    return ["setup.py", "-q", "egg_info", "--egg-base", name(os.path.join(work, "egg-info")),
            "build", "--build-base", name(os.path.join(work, "build")),
            "bdist_wheel", "--bdist-dir", name(os.path.join(work, "bdist")), "--dist-dir", name(WHEELS)]


def debian_tools():
    """A folder holding Debian 11's setuptools, pkg_resources and wheel, for
    Debian 11's python2.7 (PYTHONPATH)."""
    tools = os.path.join(WORK, "tools")
    if not os.path.isdir(tools):
        run(DEBIAN_PIP + ["install", "-q"] + OFFLINE + ["--find-links", DEBIAN_WHEELS, "--target", tools,
                                                        "setuptools", "pkg_resources", "wheel"], env=environment())
    return tools


def new_wheel(before):
    made, = set(glob.glob(os.path.join(WHEELS, "*.whl"))) - before
    return made


def linux_wheel(build):
    module = os.path.join(build, "py", "release", "marlstone.so")
    refused = manylinux.findings(module)
    if refused:
        sys.exit("\n".join("%s: %s" % (module, line) for line in refused))
    platforms = manylinux.tags(module)
    work = os.path.join(WORK, "linux-" + manylinux.machine(module))
    before = set(glob.glob(os.path.join(WHEELS, "*.whl")))
    run([BULLSEYE_PYTHON] + bdist_wheel(work) + ["--plat-name", platforms[-1]], cwd=REPO,
        env=environment(PYTHONPATH=debian_tools(), MARLSTONE_CMAKE_BUILD=build))
    made = new_wheel(before)
    abi = os.path.basename(made).split("-")[3]
    abis = unicode_width.BOTH.split(".") if not unicode_width.width_named_imports(module) else [abi]
    retag(made, abis, platforms)


def windows_wheels():
    """Both Windows wheels, under one Python made from the 64-bit host."""
    work = os.path.join(WORK, "windows")
    python = os.path.join(make_windows_python(os.path.join(work, "python")), "python.exe")
    wheel, = glob.glob(os.path.join(DEBIAN_WHEELS, "wheel-*.whl"))
    run(under_windows(python, "-m", "pip", "install", "-q", *OFFLINE + [windows_path(wheel)]),
        env=environment(windows=True))
    for platform, build in WINDOWS_WHEELS:
        run(under_windows(python, *bdist_wheel(os.path.join(work, platform), windows_path) +
                          ["--plat-name", platform]), cwd=REPO,
            env=environment(windows=True, MARLSTONE_CMAKE_BUILD=windows_path(build)))


def sdist():
    work = os.path.join(WORK, "sdist")
    os.makedirs(os.path.join(work, "egg-info"))
    run([BULLSEYE_PYTHON, "setup.py", "-q", "egg_info", "--egg-base", os.path.join(work, "egg-info"),
         "sdist", "--formats=gztar", "--dist-dir", WHEELS], cwd=REPO, env=environment(PYTHONPATH=debian_tools()))


def main():
    for folder in (WHEELS, WORK):
        shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(WHEELS)
    os.makedirs(WORK)
    linux_wheel(BUILD)
    linux_wheel(I386_BUILD)
    windows_wheels()
    sdist()
    for name in sorted(os.listdir(WHEELS)):
        print("wheels: %s" % os.path.join(WHEELS, name))


if __name__ == "__main__":
    main()
