"""tests/win64/check_crt_boundary.py on small DLLs built here with
mingw-w64 against a python27.dll import library of a few names: each that
takes a C runtime object across (a FILE*, errno, a file descriptor, a block
of the host's heap kept) is refused with its reason; one that writes
through the host's file objects and gives the host's blocks back passes.
Run by the ctest entry crt_boundary_check_refuses of the Windows builds."""
import os
import re
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_crt_boundary.py")
COMPILER = os.environ.get("MARLSTONE_MINGW_GCC", "x86_64-w64-mingw32-gcc-win32")
DLLTOOL = os.environ.get("MARLSTONE_DLLTOOL", "x86_64-w64-mingw32-dlltool")
OBJDUMP = os.environ.get("MARLSTONE_OBJDUMP", "x86_64-w64-mingw32-objdump")
HEADERS = os.environ.get("MARLSTONE_HOST_HEADERS", "/usr/include/python2.7")
HOST_NAMES = ["PyFile_AsFile", "PyErr_SetFromErrno", "PyObject_AsFileDescriptor", "PyMem_Malloc", "PyMem_Free",
              "PyFile_WriteString"]

CASES = [
    # id, the host functions the DLL calls, the pattern of each line the
    # check prints on stderr after "lib.dll: " (none: it passes)
    ("a-file-of-the-host", ["PyFile_AsFile"], [r"PyFile_AsFile: a FILE\* of one C runtime would reach the other"]),
    ("the-host-s-errno", ["PyErr_SetFromErrno"],
     [r"PyErr_SetFromErrno: reads the host's errno, which the module's own calls do not set"]),
    ("a-descriptor-of-the-host", ["PyObject_AsFileDescriptor"],
     [r"PyObject_AsFileDescriptor: gives a file descriptor of the host's C runtime"]),
    ("a-host-block-kept", ["PyMem_Malloc"],
     [r"PyMem_Malloc: a block of the host's heap that the module never gives back \(no PyMem_Free\)"]),
    ("host-files-and-blocks-given-back", ["PyFile_WriteString", "PyMem_Malloc", "PyMem_Free"], []),
]


@pytest.mark.parametrize("calls,patterns", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_check_refuses_each_runtime_object_that_would_cross(tmp_path, calls, patterns):
    definition = tmp_path / "python27.def"
    definition.write_text("LIBRARY python27.dll\nEXPORTS\n" + "".join("    %s\n" % n for n in HOST_NAMES))
    subprocess.run([DLLTOOL, "--input-def", str(definition), "--dllname", "python27.dll", "--output-lib",
                    str(tmp_path / "libpython27.dll.a")], check=True, timeout=120)
    source = tmp_path / "lib.c"
    source.write_text("".join("void* %s();\n" % n for n in calls) +
                      "__declspec(dllexport) void f(void) {\n" + "".join("    %s();\n" % n for n in calls) + "}\n")
    lib = str(tmp_path / "lib.dll")
    subprocess.run([COMPILER, "-x", "c", "-shared", "-O0", "-o", lib, str(source), "-x", "none",
                    "-L" + str(tmp_path), "-lpython27"],
                   check=True, timeout=120)

    done = subprocess.run([sys.executable, CHECK, OBJDUMP, lib, HEADERS], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=120)

    assert done.returncode == (1 if patterns else 0), done.stderr
    lines = done.stderr.splitlines()
    assert len(lines) == len(patterns), lines
    for line, pattern in zip(lines, patterns):
        assert re.fullmatch(r"lib\.dll: " + pattern, line), line
