"""packaging/manylinux.py, the check that the Linux module may carry the
wheel's tags (manylinux1 and manylinux2014), on small libraries built here
that each break one rule of a tag's policy, and ones that keep them all:
the check names each need it refuses (with the symbols that make it and
the tag) and fails, or passes with the highest versions it found."""
import os
import re
import subprocess
import sys

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(REPO, "packaging", "manylinux.py")

CASES = [
    # id, compiler and its flags, source, extra link arguments, whether the
    # check passes, a pattern for each line it prints after "LIB: "
    ("strlen-only", ["cc"], "#include <string.h>\nsize_t f(const char* a) { return strlen(a); }\n",
     [], True, [re.escape("within manylinux1_x86_64 and manylinux2014_x86_64; needs libc.so.6, "
                          "at the most GLIBC_2.2.5")]),
    # memcpy's GLIBC_2.14 is within manylinux2014 but above manylinux1.
    ("memcpy-glibc-2.14", ["cc"], "#include <string.h>\nvoid f(char* a, const char* b, size_t n) { memcpy(a, b, n); }\n",
     [], False, [re.escape("needs GLIBC_2.14 of libc.so.6 (memcpy), above GLIBC_2.5 of manylinux1_x86_64")]),
    # The same library for i686, where memcpy is older: both i686 tags.
    ("memcpy-i686", ["cc", "-m32"], "#include <string.h>\nvoid f(char* a, const char* b, size_t n) { memcpy(a, b, n); }\n",
     [], True, [r"within manylinux1_i686 and manylinux2014_i686; needs libc\.so\.6, at the most GLIBC_2\.[0-9.]+"]),
    ("glibc-2.36", ["cc"], "#include <stdlib.h>\nunsigned f(void) { return arc4random(); }\n",
     [], False, [re.escape("needs GLIBC_2.36 of libc.so.6 (arc4random), above GLIBC_2.5 of manylinux1_x86_64"),
                 re.escape("needs GLIBC_2.36 of libc.so.6 (arc4random), above GLIBC_2.17 of manylinux2014_x86_64")]),
    # The shared C++ runtime of this machine's compiler, whose strings need
    # a version above GCC 4.8's (and so above GCC 4.2's).
    ("shared-cxx-runtime", ["c++"], "#include <string>\nstd::string f(const char* s) { return std::string(s) + s; }\n",
     [], False, [r"needs GLIBCXX_3\.4\.[0-9]+ of libstdc\+\+\.so\.6 \(_ZN.*basic_string.*\), "
                 r"above GLIBCXX_3\.4\.9 of manylinux1_x86_64",
                 r"needs GLIBCXX_3\.4\.[0-9]+ of libstdc\+\+\.so\.6 \(_ZN.*basic_string.*\), "
                 r"above GLIBCXX_3\.4\.19 of manylinux2014_x86_64"]),
    # The host's own library, which an extension module must never link.
    ("links-libpython", ["cc"], "const char* Py_GetVersion(void);\nconst char* f(void) { return Py_GetVersion(); }\n",
     ["-lpython2.7"], False, [re.escape("needs libpython2.7.so.1.0, which manylinux1_x86_64 does not allow"),
                              re.escape("needs libpython2.7.so.1.0, which manylinux2014_x86_64 does not allow")]),
]


@pytest.mark.parametrize("compiler,source,link,passes,patterns", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_check_refuses_each_need_the_tag_does_not_allow(tmp_path, compiler, source, link, passes, patterns):
    src = tmp_path / ("lib.cpp" if compiler[0] == "c++" else "lib.c")
    src.write_text(source)
    lib = str(tmp_path / "lib.so")
    subprocess.run(compiler + ["-O0", "-fPIC", "-shared", "-o", lib, str(src)] + link, check=True, timeout=120)

    done = subprocess.run([sys.executable, CHECK, "check", lib], stdout=subprocess.PIPE, universal_newlines=True,
                          timeout=120)

    lines = done.stdout.splitlines()
    assert done.returncode == (0 if passes else 1), lines
    assert len(lines) == len(patterns), lines
    for line, pattern in zip(lines, patterns):
        assert re.fullmatch(re.escape(lib + ": ") + pattern, line), line
