"""Whether a Linux module loads under hosts of either unicode width, and so
which ABI tags its wheel carries. The host's headers rename the PyUnicode_*
API after the width the host stores unicode in (PyUnicodeUCS4_* for a wide
host, cp27mu; PyUnicodeUCS2_* for a narrow one, cp27m), so a module that
imports any of those names loads under that width alone. One that imports
none carries both tags: cp27m.cp27mu.

Usage: unicode_width.py check MODULE...   prints each module's ABI tags, or
                                          the width-named symbols it
                                          imports, and exits 1 then
Python 3, on the build machine.
"""
import re
import subprocess
import sys

WIDTH_NAMED = re.compile(r"^PyUnicodeUCS[24]_")
BOTH = "cp27m.cp27mu"


def width_named_imports(path):
    """The symbols the module at `path` imports whose names follow the unicode width."""
    out = subprocess.run(["nm", "-D", "--undefined-only", path], check=True, stdout=subprocess.PIPE,
                         universal_newlines=True, timeout=60).stdout
    names = [line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()]
    return sorted(n for n in names if WIDTH_NAMED.match(n))


def main(argv):
    if argv[:1] != ["check"] or len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    status = 0
    for path in argv[1:]:
        found = width_named_imports(path)
        if found:
            status = 1
            print("%s: imports %s, so it loads under hosts of one unicode width alone" % (path, ", ".join(found)))
        else:
            print("%s: imports no name that follows the unicode width: %s" % (path, BOTH))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
