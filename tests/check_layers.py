#!/usr/bin/python3
"""Checks that the product's layers depend one way.

The module's folders: runtime <- job <- module. runtime/ (the services)
includes only runtime/; job/ (the copy-rename job) includes job/ and
runtime/; module/ (start-up and the failure reports) any of the three. An
include of a folder above its own would make the folders' libraries, linked
in that order, depend on each other both ways.

The launcher's packages (launcher/marlstone_copy), from the top: cli, run,
verify, check, passes, outcome, formats, host. A module imports only from
its own package and those below it (the package's top modules, the
generated steps and version, are below them all; its __main__ may import
anything). Besides: nothing outside host/ asks which platform it runs on,
and nothing outside formats/ spells an on-disk name or reads a format
(json); docstrings and comments may name them.

Usage: check_layers.py SOURCE_ROOT   (self-test, then the real tree)
Exit 0 when every include and import points down or sideways and each
fact keeps to its package, 1 otherwise (each one is named), 2 when the
self-test shows the checker is broken.
"""

import io
import os
import re
import sys
import tempfile
import tokenize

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


# The launcher's packages, from the top; a module may import its own
# package's and those after it.
LAUNCHER = os.path.join("launcher", "marlstone_copy")
PACKAGES = ("cli", "run", "verify", "check", "passes", "outcome", "formats", "host")
LAUNCHER_IMPORT = re.compile(r"^[ \t]*(?:from[ \t]+marlstone_copy\.(\w+)|from[ \t]+marlstone_copy[ \t]+import[ \t]+"
                             r"([\w, \t]+)|import[ \t]+marlstone_copy\.(\w+))", re.M)
# What asks which platform the launcher runs on, or reaches a platform's
# own calls: host/'s alone.
PLATFORM = re.compile(r"\bos\.name\b|\bsys\.platform\b|\bO_BINARY\b|\bWindowsError\b|"
                      r"^[ \t]*(?:import|from)[ \t]+(?:msvcrt|fcntl|ctypes|_winreg|platform)\b", re.M)
# The on-disk names and the format reader that formats/ alone spells, as
# string literals and imports.
ON_DISK_NAMES = (".marlstone-", "rename.txt", "Annotations", "JPEGImages", "ImageSets", ".part")
FORMAT_IMPORT = re.compile(r"^[ \t]*(?:import|from)[ \t]+json\b", re.M)


def _code_strings(text):
    """[(line, string literal)] of text, docstrings left out (a string that
    stands as a statement of its own)."""
    found, before = [], tokenize.NEWLINE
    for tok in tokenize.generate_tokens(io.StringIO(text).readline):
        if tok.type == tokenize.STRING and before not in (tokenize.NEWLINE, tokenize.INDENT, tokenize.DEDENT,
                                                          tokenize.NL):
            found.append((tok.start[0], tok.string))
        if tok.type not in (tokenize.COMMENT, tokenize.NL):
            before = tok.type
    return found


def _package_of(rel):
    """The package of the launcher's module at rel (under the package's
    folder), or None for a top module."""
    parts = rel.split(os.sep)
    return parts[0] if len(parts) > 1 else None


def launcher_problems(root):
    """[(file, line, what)] of every import that points up the launcher's
    packages, platform question outside host/ and on-disk name or format
    read outside formats/."""
    base = os.path.join(root, LAUNCHER)
    found = []
    for folder, dirs, files in os.walk(base):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(".py"):
                continue
            rel = os.path.relpath(os.path.join(folder, name), base)
            shown = "%s/%s" % (LAUNCHER.replace(os.sep, "/"), rel.replace(os.sep, "/"))
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                text = f.read()
            package = _package_of(rel)
            if name == "__main__.py" and package is None:
                continue
            for m in LAUNCHER_IMPORT.finditer(text):
                line = text.count("\n", 0, m.start()) + 1
                targets = [m.group(1) or m.group(3)] if not m.group(2) else \
                    [t.strip() for t in m.group(2).split(",")]
                for target in targets:
                    if target not in PACKAGES:
                        continue        # a top module, below every package
                    if package is None or PACKAGES.index(target) < PACKAGES.index(package):
                        found.append((shown, line, "imports %s, which is above %s" % (target, package or "the top")))
            if package != "host":
                for m in PLATFORM.finditer(text):
                    found.append((shown, text.count("\n", 0, m.start()) + 1,
                                  "asks the platform (%s) outside host/" % m.group(0).strip()))
            if package != "formats":
                for m in FORMAT_IMPORT.finditer(text):
                    found.append((shown, text.count("\n", 0, m.start()) + 1, "reads a format outside formats/"))
                for line, literal in _code_strings(text):
                    for spelled in ON_DISK_NAMES:
                        if spelled in literal:
                            found.append((shown, line, "spells %r outside formats/" % spelled))
    return found


def _launcher_self_test():
    """The launcher's checker must name each kind of fault and pass what
    keeps to its package."""
    files = {
        "launcher/marlstone_copy/formats/layout.py": 'import json\nLIST = "rename.txt"\n',
        "launcher/marlstone_copy/host/paths.py": 'import os\nWINDOWS = os.name == "nt"\n',
        "launcher/marlstone_copy/run/driver.py": '"""Writes rename.txt."""\nfrom marlstone_copy.cli import render\n'
                                                 'from marlstone_copy.formats import layout\n',
        "launcher/marlstone_copy/check/source.py": 'import os\nif os.name == "nt":\n    pass\n',
        "launcher/marlstone_copy/passes/splits.py": 'import json\nNAME = "x" + ".part"\n',
        "launcher/marlstone_copy/cli/entry.py": 'from marlstone_copy import host, run\nfrom marlstone_copy.steps import A\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        got = sorted((f.rsplit("/", 2)[-2] + "/" + f.rsplit("/", 1)[-1], line) for f, line, _ in
                     launcher_problems(root))
    return got == [("check/source.py", 2), ("passes/splits.py", 1), ("passes/splits.py", 2), ("run/driver.py", 2)]


def self_test():
    """The checker must name an upward include and pass a downward one,
    and name each fault of the launcher's packages."""
    if not _launcher_self_test():
        return False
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
    launcher = launcher_problems(argv[1])
    for path, line, what in launcher:
        print("%s:%d: %s (packages from the top: %s)" % (path, line, what, ", ".join(PACKAGES)))
    if found or launcher:
        return 1
    print("every include of runtime/, job/ and module/ points down or sideways, and every import of the "
          "launcher's packages down, each fact in its package")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
