#!/usr/bin/python3
"""Checks that the map of the launcher in docs/development.md names every
module of launcher/marlstone_copy, each in its package's rows, and no
module that is not there.

Usage: check_launcher_map.py SOURCE_ROOT
Exit 0 when the map is true, 1 otherwise (each difference named).
"""
import os
import re
import sys

MAP_DOC = os.path.join("docs", "development.md")
PACKAGE = os.path.join("launcher", "marlstone_copy")
ROW = re.compile(r"^\| (?:`(\w+)`)? *\| (.+?) \| .+ \|$")
MODULE = re.compile(r"`(\w+\.py)`")


def mapped(text):
    """{(package, module)} that the map's rows name."""
    found, package = set(), None
    for line in text.split("\n"):
        m = ROW.match(line)
        if not m or not MODULE.search(m.group(2)):
            continue
        package = m.group(1) or package
        found.update((package, name) for name in MODULE.findall(m.group(2)))
    return found


def modules(root):
    """{(package, module)} of the launcher's packages, their __init__ aside."""
    base = os.path.join(root, PACKAGE)
    return {(package, name) for package in sorted(os.listdir(base)) if os.path.isdir(os.path.join(base, package))
            for name in os.listdir(os.path.join(base, package)) if name.endswith(".py") and name != "__init__.py"}


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(os.path.join(argv[1], MAP_DOC), encoding="utf-8") as f:
        on_map = mapped(f.read())
    there = modules(argv[1])
    for package, name in sorted(there - on_map):
        print("%s: %s/%s is on no row of the launcher's map" % (MAP_DOC, package, name))
    for package, name in sorted(on_map - there):
        print("%s: the map names %s/%s, which is no module" % (MAP_DOC, package, name))
    if there != on_map:
        return 1
    print("the launcher's map names its %d modules" % len(there))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
