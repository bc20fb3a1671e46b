#!/usr/bin/python3
"""Checks that the product's folders depend one way: runtime <- job <- module.

runtime/ (the services) includes only runtime/; job/ (the copy-rename job)
includes job/ and runtime/; module/ (start-up and the failure reports) any
of the three. An include of a folder above its own would make the folders'
libraries, linked in that order, depend on each other both ways.

Usage: check_layers.py SOURCE_ROOT   (self-test, then the real tree)
Exit 0 when every include points down or sideways, 1 otherwise (each one
that points up is named), 2 when the self-test shows the checker is broken.
"""

import os
import re
import sys
import tempfile

# Each folder and the folders it may include, itself first.
ALLOWED = {
    "runtime": ("runtime",),
    "job": ("job", "runtime"),
    "module": ("module", "job", "runtime"),
}
SUFFIXES = (".cpp", ".h")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^/"]+)/[^"]*"', re.M)


def upward_includes(root):
    """[(file, line, included)] of every include that points up."""
    found = []
    for folder, allowed in ALLOWED.items():
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for name in sorted(os.listdir(base)):
            if not name.endswith(SUFFIXES):
                continue
            with open(os.path.join(base, name), encoding="utf-8") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                target = m.group(1)
                if target in ALLOWED and target not in allowed:
                    line = text.count("\n", 0, m.start()) + 1
                    found.append(("%s/%s" % (folder, name), line, m.group(0).strip()))
    return found


def self_test():
    """The checker must name an upward include and pass a downward one."""
    with tempfile.TemporaryDirectory() as root:
        files = {"runtime/a.h": '#include "job/b.h"\n',
                 "job/b.h": '#include "runtime/a.h"\n\n#include "module/c.h"\n',
                 "module/c.cpp": '#include "job/b.h"\n#include "runtime/a.h"\n'}
        for rel, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        got = [(f, line) for f, line, _ in upward_includes(root)]
    return got == [("runtime/a.h", 1), ("job/b.h", 3)]


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if not self_test():
        print("check_layers: the self-test failed; the checker is broken", file=sys.stderr)
        return 2
    found = upward_includes(argv[1])
    for path, line, text in found:
        print("%s:%d: %s points up the folders (runtime <- job <- module)" % (path, line, text))
    if found:
        return 1
    print("every include of runtime/, job/ and module/ points down or sideways")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
