#!/usr/bin/python3
"""Checks that every failure point (MARLSTONE_FAIL) of the module's C++ sources has a
line number of its own.

The traceback code cache keys an entry with the implementation line on by the
negated line alone, not by file, so two failure points on the same line number
of two files (or two on one line) would share one cached code object and one
of them would be reported with the other's file and line.

Usage: check_impl_lines.py SOURCE_ROOT   (self-test, then the real tree)
       check_impl_lines.py --self-test [SOURCE_ROOT]
Exit 0 when every failure point has its own line, 1 otherwise (each clash is
named with both places), 2 when the self-test shows the checker is broken.
"""

import os
import re
import shutil
import sys
import tempfile

FOLDERS = ("module", "job", "runtime")
SUFFIXES = (".cpp", ".h")
FAIL_TOKEN = re.compile(r"\bMARLSTONE_FAIL\s*\(")
# The one definition of the macro itself.
FAIL_DEFINITION = re.compile(r"^\s*#\s*define\s+MARLSTONE_FAIL\b")


def blank_comments_and_literals(text):
    """The text with comments and string/char literals replaced by blanks,
    newlines kept, so that line numbers stay and only code is searched."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            end = text.find(")" + delim + '"', open_paren)
            end = n if end < 0 else end + len(delim) + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c in "\"'":
            # A digit separator (1'000) is not a literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            out.append(" " * (end - i))
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def logical_define_lines(lines):
    """Numbers (1-based) of the lines that belong to a #define, with its
    continuation lines."""
    inside = set()
    k = 0
    while k < len(lines):
        if re.match(r"^\s*#\s*define\b", lines[k]):
            while True:
                inside.add(k + 1)
                if not lines[k].rstrip().endswith("\\") or k + 1 >= len(lines):
                    break
                k += 1
        k += 1
    return inside


def closing_paren(code, start):
    """Index just after the parenthesis that closes the one at `start`."""
    depth = 0
    for j in range(start, len(code)):
        if code[j] == "(":
            depth += 1
        elif code[j] == ")":
            depth -= 1
            if depth == 0:
                return j + 1
    return len(code)


def failure_points(path):
    """([line, ...] of the failure points in one file, [problem, ...])."""
    with open(path, encoding="utf-8", errors="replace") as f:
        code = blank_comments_and_literals(f.read())
    lines = code.split("\n")
    defines = logical_define_lines(lines)
    points, problems = [], []
    for m in FAIL_TOKEN.finditer(code):
        line = code.count("\n", 0, m.start()) + 1
        if line in defines:
            if not FAIL_DEFINITION.match(lines[line - 1]):
                problems.append("%s:%d: a macro that expands MARLSTONE_FAIL gives its failure points the lines "
                                "of its uses, which this check cannot see" % (path, line))
            continue
        end = closing_paren(code, m.end() - 1)
        if "\n" in code[m.start():end]:
            problems.append("%s:%d: MARLSTONE_FAIL spans several lines; keep each failure point on one line"
                            % (path, line))
        points.append(line)
    return points, problems


def source_files(root):
    for folder in FOLDERS:
        base = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SUFFIXES):
                    yield os.path.join(dirpath, name)


def check(root):
    """The list of problems found under `root`; empty when all is well."""
    problems = []
    by_line = {}
    for path in source_files(root):
        shown = os.path.relpath(path, root)
        points, file_problems = failure_points(path)
        problems.extend(p.replace(path, shown, 1) for p in file_problems)
        for line in points:
            by_line.setdefault(line, []).append(shown)
    for line in sorted(by_line):
        places = by_line[line]
        if len(places) < 2:
            continue
        if len(set(places)) < len(places):
            for name in sorted(set(p for p in places if places.count(p) > 1)):
                problems.append("%s:%d: holds %d failure points on one line"
                                % (name, line, places.count(name)))
        distinct = sorted(set(places))
        if len(distinct) > 1:
            problems.append("line %d is a failure point in more than one file: %s"
                            % (line, " and ".join("%s:%d" % (p, line) for p in distinct)))
    return problems


# --- self-test: the checker must pass a clean tree and fail each kind of clash

def _write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def _at_line(line, text):
    """`text` placed at 1-based `line` of a file."""
    return "\n" * (line - 1) + text + "\n"


# (case, files, fragments every one of which a problem must hold; None: clean)
SYNTHETIC_CASES = [
    ("distinct lines pass",
     {"job/a.cpp": _at_line(3, "if (!x) MARLSTONE_FAIL(6);"), "module/b.cpp": _at_line(4, "if (!y) MARLSTONE_FAIL(6);")},
     None),
    ("same line in two folders",
     {"job/a.cpp": _at_line(7, "if (!x) MARLSTONE_FAIL(6);"), "runtime/b.h": _at_line(7, "if (!y) MARLSTONE_FAIL(13);")},
     ["line 7", "job/a.cpp:7", "runtime/b.h:7"]),
    ("two on one line",
     {"module/c.cpp": _at_line(5, "if (!a) MARLSTONE_FAIL(1); if (!b) MARLSTONE_FAIL(2);")},
     ["module/c.cpp:5", "2 failure points"]),
    ("mentions in comments and strings are not failure points",
     {"job/a.cpp": _at_line(2, "if (!x) MARLSTONE_FAIL(6);"),
      "job/b.cpp": _at_line(2, '// if (!obj) MARLSTONE_FAIL(35);\nconst char* s = "MARLSTONE_FAIL(1)"; /* MARLSTONE_FAIL(2) */')},
     None),
    ("the macro's own definition is not a failure point",
     {"module/r.h": _at_line(4, "#define MARLSTONE_FAIL(step_line) return fail((step_line), __FILE__, __LINE__)"),
      "job/a.cpp": _at_line(4, "if (!x) MARLSTONE_FAIL(6);")},
     None),
    ("a macro wrapping it is refused",
     {"job/a.cpp": _at_line(3, "#define CHECK(x, s) \\\n    if (!(x)) MARLSTONE_FAIL(s)")},
     ["job/a.cpp:4", "macro"]),
    ("an invocation over two lines is refused",
     {"job/a.cpp": _at_line(3, "if (!x) MARLSTONE_FAIL(\n    6);")},
     ["job/a.cpp:3", "several lines"]),
    ("files outside the three folders are not read",
     {"job/a.cpp": _at_line(9, "if (!x) MARLSTONE_FAIL(6);"), "tests/t.cpp": _at_line(9, "MARLSTONE_FAIL(1);")},
     None),
]


def _expect(case, problems, fragments, failures):
    if fragments is None:
        if problems:
            failures.append("%s: expected no problem, got %r" % (case, problems))
        return
    if not any(all(f in p for f in fragments) for p in problems):
        failures.append("%s: expected a problem naming %r, got %r" % (case, fragments, problems))


def _real_tree_cases(root, scratch, failures):
    """Copies of the real sources, each with one clash added next to an
    existing failure point."""
    by_file = {}
    for path in source_files(root):
        points, _ = failure_points(path)
        if points:
            by_file[os.path.relpath(path, root)] = points
    if not by_file:
        failures.append("no failure point found under %s" % root)
        return
    rel, points = sorted(by_file.items())[0]
    line = points[0]
    clash_rel = os.path.join("job", "zz_clash.cpp")

    def copy():
        dest = tempfile.mkdtemp(dir=scratch)
        for folder in FOLDERS:
            if os.path.isdir(os.path.join(root, folder)):
                shutil.copytree(os.path.join(root, folder), os.path.join(dest, folder))
        return dest

    dest = copy()
    _write_tree(dest, {clash_rel: _at_line(line, "if (!z) MARLSTONE_FAIL(99);")})
    _expect("real tree with a clash in a new file", check(dest),
            ["line %d" % line, "%s:%d" % (rel, line), "%s:%d" % (clash_rel, line)], failures)

    dest = copy()
    path = os.path.join(dest, rel)
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    lines[line - 1] += " if (!z) MARLSTONE_FAIL(99);"
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    _expect("real tree with a second point on a line", check(dest),
            ["%s:%d" % (rel, line), "2 failure points"], failures)


def self_test(root=None):
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for case, files, fragments in SYNTHETIC_CASES:
            tree = tempfile.mkdtemp(dir=scratch)
            _write_tree(tree, files)
            _expect(case, check(tree), fragments, failures)
        if root is not None:
            _real_tree_cases(root, scratch, failures)
    return failures


def main(argv):
    args = argv[1:]
    only_self_test = bool(args) and args[0] == "--self-test"
    if only_self_test:
        args = args[1:]
    if len(args) > 1 or (not args and not only_self_test):
        sys.stderr.write(__doc__)
        return 2
    root = os.path.abspath(args[0]) if args else None
    broken = self_test(root)
    for b in broken:
        sys.stderr.write("self-test: %s\n" % b)
    if broken:
        return 2
    if only_self_test:
        print("self-test passed")
        return 0
    problems = check(root)
    for p in problems:
        sys.stderr.write(p + "\n")
    if problems:
        return 1
    count = sum(len(failure_points(p)[0]) for p in source_files(root))
    print("%d failure points, each on a line of its own" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
