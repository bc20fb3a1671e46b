"""What setup.py gives setuptools: the distribution's metadata, and the
build commands that take its files from a CMake build instead of compiling
anything themselves.

The files are the CMake build's own, those `cmake --install` puts down too:
the release module (py/release/marlstone.so, or .pyd on Windows) and the
launcher package staged beside it (py/release/marlstone_copy, its version
filled in), with the command marlstone-copy as a console entry point. The
build is the finished one that MARLSTONE_CMAKE_BUILD names
(scripts/wheels.sh), or else one that is configured and built here, for the
interpreter that runs setup.py and for it alone (`pip install .`).

Python 2.7 code: setup.py runs under the host interpreter.
"""
import io
import os
import re
import subprocess
import sys
from distutils import log
from distutils.errors import DistutilsSetupError

from setuptools import Extension
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODULE = "marlstone"
PACKAGE = "marlstone_copy"
COMMAND = "marlstone-copy = marlstone_copy.cli.entry:main"
# A finished CMake build to take the files from, instead of building one.
BUILD_VARIABLE = "MARLSTONE_CMAKE_BUILD"

VERSION_SET = re.compile(r"^project\(marlstone VERSION ([0-9][0-9.]*)", re.MULTILINE)
VERSION_STAGED = re.compile(r'^VERSION = "([^"]*)"', re.MULTILINE)


def read(path):
    with io.open(path, encoding="utf-8") as f:
        return f.read()


def project_version():
    """The version that CMakeLists.txt's project() sets, the one place it is set."""
    found = VERSION_SET.search(read(os.path.join(ROOT, "CMakeLists.txt")))
    if not found:
        raise DistutilsSetupError("CMakeLists.txt's project() sets no version")
    return found.group(1)


def cmake_build(folder):
    """Configures and builds, in `folder`, the release module and the staged
    launcher for the interpreter that runs this, without the tests and
    without the debug interpreter's module."""
    import multiprocessing
    cmake = os.environ.get("CMAKE", "cmake")
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(multiprocessing.cpu_count())
    for command in ([cmake, "-S", ROOT, "-B", folder, "-DMARLSTONE_TESTS=OFF",
                     "-DMARLSTONE_DEBUG_VARIANT=OFF", "-DPython2_EXECUTABLE=" + sys.executable],
                    [cmake, "--build", folder, "--target", MODULE, "--config", "RelWithDebInfo",
                     "--parallel", jobs]):
        log.info(" ".join(command))
        if subprocess.call(command) != 0:
            raise DistutilsSetupError("%s failed (a C++17 compiler and CMake 3.18 or newer are needed)"
                                      % " ".join(command[:2]))


def release_folder(command):
    """The CMake build's py/release folder, built first where no finished
    build is named; once per run of setup.py."""
    dist = command.distribution
    if getattr(dist, "marlstone_release_folder", None) is None:
        build = os.environ.get(BUILD_VARIABLE)
        if not build:
            build = os.path.abspath(os.path.join(command.get_finalized_command("build_ext").build_temp,
                                                 "cmake"))
            cmake_build(build)
        folder = os.path.join(build, "py", "release")
        staged = os.path.join(folder, PACKAGE, "version.py")
        if not os.path.isfile(staged):
            raise DistutilsSetupError("%s holds no CMake build of the launcher (%s is missing)" % (build, staged))
        found = VERSION_STAGED.search(read(staged))
        if not found or found.group(1) != dist.get_version():
            raise DistutilsSetupError("%s is the CMake build of another version than %s: build it again"
                                      % (build, dist.get_version()))
        dist.marlstone_release_folder = folder
    return dist.marlstone_release_folder


class build_py_from_cmake(build_py):
    """Takes the launcher package from the CMake build, where it is staged
    with its version filled in."""

    def run(self):
        self.package_dir = {PACKAGE: os.path.join(release_folder(self), PACKAGE)}
        build_py.run(self)


class build_ext_from_cmake(build_ext):
    """Puts the CMake build's module where the build collects extension
    modules, under the name this interpreter imports."""

    def run(self):
        folder = release_folder(self)
        for ext in self.extensions:
            built = os.path.join(folder, self.get_ext_filename(ext.name))
            if not os.path.isfile(built):
                raise DistutilsSetupError("the CMake build holds no %s" % built)
            target = self.get_ext_fullpath(ext.name)
            self.mkpath(os.path.dirname(target))
            self.copy_file(built, target)


def packages():
    """The launcher package and its packages, as the sources hold them."""
    root = os.path.join(ROOT, "launcher")
    found = []
    for folder, dirs, files in os.walk(os.path.join(root, PACKAGE)):
        dirs.sort()
        if "__init__.py" in files:
            found.append(os.path.relpath(folder, root).replace(os.sep, "."))
    return found


def arguments():
    """setup()'s arguments."""
    return dict(
        name="marlstone",
        version=project_version(),
        description="Copies a PASCAL VOC dataset under fresh, unique names: "
                    "a CPython 2.7 extension module and the command marlstone-copy",
        long_description=read(os.path.join(ROOT, "README.md")),
        long_description_content_type="text/markdown",
        python_requires=">=2.7, <3",
        packages=packages(),
        # The sources, for the metadata; the build takes the staged package.
        package_dir={PACKAGE: "launcher/" + PACKAGE},
        ext_modules=[Extension(MODULE, sources=[])],
        entry_points={"console_scripts": [COMMAND]},
        cmdclass={"build_py": build_py_from_cmake, "build_ext": build_ext_from_cmake},
        zip_safe=False,
        classifiers=[
            "Programming Language :: Python :: 2.7",
            "Programming Language :: Python :: 2 :: Only",
            "Programming Language :: C++",
            "Operating System :: POSIX :: Linux",
            "Operating System :: Microsoft :: Windows",
        ],
    )
