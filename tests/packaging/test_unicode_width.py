"""packaging/unicode_width.py, the check that lets the Linux wheels carry
cp27m beside cp27mu: it passes a library that uses the host's unicode
objects only through names of either width, and refuses, naming the
symbols, one that calls the width-named API, as built against this
machine's wide host headers."""
import re
import subprocess
import sys

import pytest

from pip_hosts import REPO

CHECK = REPO + "/packaging/unicode_width.py"

CASES = [
    # id, source, whether the check passes, the pattern of its line after "LIB: "
    ("type-check-and-codec", "#include <Python.h>\n"
     "PyObject* f(PyObject* o) { return PyUnicode_Check(o) ? PyCodec_Encode(o, \"utf-8\", \"strict\") : o; }\n",
     True, re.escape("imports no name that follows the unicode width: cp27m.cp27mu")),
    ("encodes-through-the-unicode-api", "#include <Python.h>\n"
     "PyObject* f(PyObject* o) { return PyUnicode_AsEncodedString(o, \"utf-8\", \"strict\"); }\n"
     "PyObject* g(const char* s) { return PyUnicode_FromString(s); }\n",
     False, re.escape("imports PyUnicodeUCS4_AsEncodedString, PyUnicodeUCS4_FromString, "
                      "so it loads under hosts of one unicode width alone")),
]


@pytest.mark.parametrize("source,passes,pattern", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_check_passes_a_library_of_either_width_and_refuses_the_width_named_api(tmp_path, source, passes,
                                                                                      pattern):
    src = tmp_path / "lib.c"
    src.write_text(source)
    lib = str(tmp_path / "lib.so")
    subprocess.run(["cc", "-O0", "-fPIC", "-shared", "-I/usr/include/python2.7", "-o", lib, str(src)], check=True,
                   timeout=120)

    done = subprocess.run([sys.executable, CHECK, "check", lib], stdout=subprocess.PIPE, universal_newlines=True,
                          timeout=120)

    assert done.returncode == (0 if passes else 1), done.stdout
    assert re.fullmatch(re.escape(lib + ": ") + pattern + "\n", done.stdout), done.stdout
