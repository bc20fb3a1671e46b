"""No object of a C runtime crosses between the Windows module and the host.

The module links msvcrt.dll, the C runtime every mingw-w64 program has,
while python.org's Python 2.7 is built against msvcr90.dll: two C runtimes
in one process, each with its own FILE table, heap, errno and file
descriptors. That is sound while none of those passes from one to the
other, and what passes between the module and the host is exactly the API
it imports from python27.dll (the .def, kept exact by win64_pe_imports).
So this reads those imports, and fails on any through which a runtime
object would cross:

- a FILE*: every host function whose declaration in the host's headers
  names FILE (PyFile_AsFile, PyObject_Print, PyRun_SimpleFile, ...);
- errno: the functions that make an exception from the C runtime's errno
  (PyErr_SetFromErrno and its kin read the host's errno, which the
  module's own failed calls never set);
- a file descriptor: PyObject_AsFileDescriptor gives a descriptor of the
  host's C runtime, meaningless to the module's;
- the heap: a block of the host's allocator (PyMem_Malloc, PyMem_Realloc,
  PyObject_Malloc, PyObject_Realloc) must go back to the host's own free,
  so the module that takes one imports its free too.

Prints what it found crossing, or the number of imports it read.

Usage: check_crt_boundary.py OBJDUMP MODULE.pyd HOST_HEADERS_DIR
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_pe import parse  # noqa: E402

DECLARATION = re.compile(r"PyAPI_FUNC\(([^)]*)\)\s*(\w+)\s*\(([^;]*)\)\s*;", re.S)
ERRNO = re.compile(r"FromErrno")
DESCRIPTORS = {"PyObject_AsFileDescriptor"}
HOST_HEAP = {"PyMem_Malloc": "PyMem_Free", "PyMem_Realloc": "PyMem_Free",
             "PyObject_Malloc": "PyObject_Free", "PyObject_Realloc": "PyObject_Free"}


def file_functions(headers):
    """The host functions whose declarations take or give a FILE*."""
    names = set()
    for name in sorted(os.listdir(headers)):
        if name.endswith(".h"):
            with open(os.path.join(headers, name), encoding="latin-1") as f:
                text = re.sub(r"/\*.*?\*/", " ", f.read(), flags=re.S)
            for result, function, params in DECLARATION.findall(text):
                if re.search(r"\bFILE\b", result + " " + params):
                    names.add(function)
    return names


def crossings(imports, files):
    """Each import through which a C runtime object would cross, with why."""
    out = []
    for name in sorted(imports):
        if name in files:
            out.append("%s: a FILE* of one C runtime would reach the other" % name)
        elif ERRNO.search(name):
            out.append("%s: reads the host's errno, which the module's own calls do not set" % name)
        elif name in DESCRIPTORS:
            out.append("%s: gives a file descriptor of the host's C runtime" % name)
        elif name in HOST_HEAP and HOST_HEAP[name] not in imports:
            out.append("%s: a block of the host's heap that the module never gives back (no %s)"
                       % (name, HOST_HEAP[name]))
    return out


def main(objdump, module, headers):
    text = subprocess.run([objdump, "-p", module], check=True, stdout=subprocess.PIPE, universal_newlines=True,
                          timeout=60).stdout
    _, imports, _ = parse(text)
    host = set(next((names for dll, names in imports.items() if dll.lower() == "python27.dll"), []))
    files = file_functions(headers)
    if not files:
        print("no FILE* declaration in %s: not the host's headers" % headers, file=sys.stderr)
        return 1
    found = crossings(host, files)
    for line in found:
        print("%s: %s" % (os.path.basename(module), line), file=sys.stderr)
    if not found:
        print("%s: none of its %d imports from python27.dll passes a FILE*, errno, a file descriptor or a block "
              "of one heap to the other C runtime (%d host functions take a FILE*)"
              % (os.path.basename(module), len(host), len(files)))
    return 1 if found else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
