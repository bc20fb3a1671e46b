#!/usr/bin/python3
"""Checks that every failure point (MARLSTONE_FAIL) of the module's C++ sources has a
line number of its own.

The traceback code cache keys an entry with the implementation line on by the
negated line alone, not by file, so two failure points on the same line number
of two files (or two on one line) would share one cached code object and one
of them would be reported with the other's file and line.

The compiler lists the failure points: each source of module/, job/ and
runtime/ is preprocessed with MARLSTONE_LIST_FAILURE_POINTS defined, which
makes every failure point expand to `marlstone_failure_point "FILE" LINE
"step"` (job/steps.h), with the file and line that the build itself records.
Comments, string literals and macros that wrap a failure point are the
preprocessor's business, not this script's.

The real tree's listing is made once, into the file LISTING (where it is
missing: the ctest fixture `failure_points_listed` makes it first with
`check_impl_lines.py list ...`), and read by this check and by
check_steps_used.py; a self-test's edited copy of the tree preprocesses only
the units its edit changed (all of them where it changed a header).

Usage: check_impl_lines.py [list] SOURCE_ROOT LISTING -- COMPILER [FLAG...]
    (self-test, then the real tree; with `list`, only the listing made);
    the flags are those the module's sources need besides SOURCE_ROOT
    itself (the host's headers).
Exit 0 when every failure point has its own line, 1 otherwise (each clash is
named with both places), 2 when the self-test shows the checker is broken.
"""

import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

FOLDERS = ("module", "job", "runtime")
LISTING_DEFINE = "-DMARLSTONE_LIST_FAILURE_POINTS"
MARKER = re.compile(r'\bmarlstone_failure_point\s+"((?:[^"\\]|\\.)*)"\s+(\d+)\s+"(\w+)"')


def translation_units(root):
    """The .cpp files of the three folders: every header's failure points
    reach the build, and this listing, through them."""
    for folder in FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(".cpp"):
                    yield os.path.join(dirpath, name)


def _preprocess(compiler, root, include_after, source):
    command = list(compiler) + ["-E", LISTING_DEFINE, "-I" + root]
    command += ["-I" + path for path in include_after] + [source]
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, errors="replace", timeout=300)


class Listing(object):
    """What the compiler lists in each translation unit of a tree: {unit:
    (the failure points it sees, [(file, line, step), ...]; or the
    preprocessor's complaint)}, every path relative to the tree."""

    def __init__(self, units):
        self.units = units

    @classmethod
    def make(cls, root, compiler, include_after=(), base=None, changed=None):
        """The listing of the tree `root`. `include_after`: folders searched
        after `root` for includes. base, changed: the listing of a tree
        that `root` is a copy of, and the paths the copy changed; only the
        units they change are preprocessed again (every one where a
        changed path is no unit, as a header is)."""
        units = [os.path.relpath(u, root) for u in translation_units(root)]
        redo = units
        if base is not None and changed is not None and all(c in units for c in changed):
            redo = [u for u in units if u in changed or u not in base.units]
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            done = dict(zip(redo, pool.map(
                lambda unit: _preprocess(compiler, root, include_after, os.path.join(root, unit)), redo)))
        listed = {}
        for unit in units:
            if unit not in done:
                listed[unit] = base.units[unit]
            elif done[unit].returncode != 0:
                listed[unit] = done[unit].stderr.strip()
            else:
                listed[unit] = [(os.path.relpath(os.path.normpath(os.path.join(root, m.group(1))), root),
                                 int(m.group(2)), m.group(3)) for m in MARKER.finditer(done[unit].stdout)]
        return cls(listed)

    def save(self, path):
        with open(path, "w", encoding="utf-8") as f:
            json.dump(self.units, f)

    @classmethod
    def load(cls, path):
        with open(path, encoding="utf-8") as f:
            return cls({unit: seen if isinstance(seen, str) else [tuple(point) for point in seen]
                        for unit, seen in json.load(f).items()})

    def failure_points(self):
        """({(file, line): [the step of each failure point there, ...]},
        [problem, ...])."""
        points, problems = {}, []
        for unit, seen in sorted(self.units.items()):
            if isinstance(seen, str):
                problems.append("%s: the preprocessor failed:\n%s" % (unit, seen))
                continue
            in_unit = {}
            for path, line, step in seen:
                in_unit.setdefault((path, line), []).append(step)
            # A header's points come again with every unit that includes it.
            for place, steps in in_unit.items():
                if len(steps) > len(points.get(place, [])):
                    points[place] = steps
        return points, problems


def real_listing(root, compiler, path):
    """The real tree's listing, read from the file `path`, made there first
    where it is missing."""
    if not os.path.exists(path):
        made = Listing.make(root, compiler)
        made.save(path + ".part")
        os.replace(path + ".part", path)
    return Listing.load(path)


def failure_points(root, compiler, include_after=(), base=None, changed=None):
    """The failure points and problems (Listing.failure_points) of the tree
    `root` (Listing.make)."""
    return Listing.make(root, compiler, include_after, base, changed).failure_points()


def clashes(points):
    """The problems of the failure points `points` (as failure_points gives
    them): a line that holds several, a line number in several files."""
    problems = []
    by_line = {}
    for (path, line), steps in sorted(points.items()):
        if len(steps) > 1:
            problems.append("%s:%d: holds %d failure points on one line" % (path, line, len(steps)))
        by_line.setdefault(line, []).append(path)
    for line, paths in sorted(by_line.items()):
        if len(paths) > 1:
            problems.append("line %d is a failure point in more than one file: %s"
                            % (line, " and ".join("%s:%d" % (p, line) for p in paths)))
    return problems


def report(root, compiler, include_after=(), base=None, changed=None, listing=None):
    """(the problems found under `root`, empty when all is well; the line
    that says how many failure points it holds); from `listing` where it is
    the tree's, else made (failure_points)."""
    if listing is not None:
        points, problems = listing.failure_points()
    else:
        points, problems = failure_points(root, compiler, include_after, base, changed)
    if not points and not problems:
        problems.append("no failure point found under %s" % root)
    count = sum(len(steps) for steps in points.values())
    return problems + clashes(points), "%d failure points, each on a line of its own" % count


def check(root, compiler, include_after=(), base=None, changed=None):
    """The list of problems found under `root`; empty when all is well."""
    return report(root, compiler, include_after, base, changed)[0]


# --- self-test: the checker must pass a clean tree and fail each kind of clash,
# with the real compiler and the real macro (job/steps.h from the real tree)

def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def at_line(line, text):
    """`text` placed at 1-based `line` of a source that includes the macro."""
    return '#include "job/steps.h"\n' + "\n" * (line - 2) + text + "\n"


# (case, files, fragments every one of which a problem must hold; None: clean)
SYNTHETIC_CASES = [
    ("distinct lines pass",
     {"job/a.cpp": at_line(3, "int f() { MARLSTONE_FAIL(start_up); }"),
      "module/b.cpp": at_line(4, "int g() { MARLSTONE_FAIL(start_up); }")},
     None),
    ("same line in two folders, one of them in a header",
     {"job/a.cpp": at_line(7, "int f() { MARLSTONE_FAIL(start_up); }"),
      "runtime/b.h": at_line(7, "inline int g() { MARLSTONE_FAIL(start_up); }"),
      "runtime/c.cpp": '#include "runtime/b.h"\n'},
     ["line 7", "job/a.cpp:7", "runtime/b.h:7"]),
    ("two on one line",
     {"module/c.cpp": at_line(5, "int f(int a) { if (a) MARLSTONE_FAIL(start_up); MARLSTONE_FAIL(walk_pairs); }")},
     ["module/c.cpp:5", "2 failure points"]),
    ("mentions in comments and strings are not failure points",
     {"job/a.cpp": at_line(2, "int f() { MARLSTONE_FAIL(start_up); }"),
      "job/b.cpp": at_line(2, '// if (!obj) MARLSTONE_FAIL(start_up);\n'
                              'const char* s = "MARLSTONE_FAIL(start_up)"; /* MARLSTONE_FAIL(start_up) */')},
     None),
    ("a macro that wraps a failure point counts at each use",
     {"job/a.cpp": at_line(3, "#define CHECK(x, s) if (!(x)) MARLSTONE_FAIL(s)\n\n\nint f(int x) { CHECK(x, start_up); }"),
      "module/b.cpp": at_line(6, "int g() { MARLSTONE_FAIL(start_up); }")},
     ["line 6", "job/a.cpp:6", "module/b.cpp:6"]),
    ("files outside the three folders are not read",
     {"job/a.cpp": at_line(9, "int f() { MARLSTONE_FAIL(start_up); }"),
      "tests/t.cpp": at_line(9, "int g() { MARLSTONE_FAIL(start_up); }")},
     None),
    ("a source the preprocessor refuses is named",
     {"job/a.cpp": '#include "job/no_such_header.h"\n'},
     ["job/a.cpp", "preprocessor failed"]),
]


def _expect(case, problems, fragments, failures):
    if fragments is None:
        if problems:
            failures.append("%s: expected no problem, got %r" % (case, problems))
        return
    if not any(all(f in p for f in fragments) for p in problems):
        failures.append("%s: expected a problem naming %r, got %r" % (case, fragments, problems))


def copy_sources(root, scratch):
    """A copy of the three folders of `root`, in a new folder of `scratch`."""
    dest = tempfile.mkdtemp(dir=scratch)
    for folder in FOLDERS:
        shutil.copytree(os.path.join(root, folder), os.path.join(dest, folder))
    return dest


def _real_tree_cases(root, compiler, listing, scratch, failures):
    """Copies of the real sources, each with one clash added next to an
    existing failure point."""
    points, problems = listing.failure_points()
    if problems or not points:
        failures.append("the real tree lists no failure points: %r" % (problems,))
        return
    rel, line = sorted(points)[0]

    dest = copy_sources(root, scratch)
    clash = os.path.join("job", "zz_clash.cpp")
    write_tree(dest, {clash: at_line(line, "int zz() { MARLSTONE_FAIL(start_up); }")})
    _expect("real tree with a clash in a new file", check(dest, compiler, base=listing, changed=[clash]),
            ["line %d" % line, "%s:%d" % (rel, line), "%s:%d" % (clash, line)], failures)

    dest = copy_sources(root, scratch)
    path = os.path.join(dest, rel)
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    lines[line - 1] += " if (!lines) MARLSTONE_FAIL(start_up);"
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    _expect("real tree with a second point on a line", check(dest, compiler, base=listing, changed=[rel]),
            ["%s:%d" % (rel, line), "2 failure points"], failures)


def self_test(root, compiler, listing):
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for case, files, fragments in SYNTHETIC_CASES:
            tree = tempfile.mkdtemp(dir=scratch)
            write_tree(tree, files)
            _expect(case, check(tree, compiler, include_after=[root]), fragments, failures)
        _real_tree_cases(root, compiler, listing, scratch, failures)
    return failures


def parse_arguments(argv):
    """(SOURCE_ROOT, LISTING, [COMPILER, FLAG...]) from `argv`, or None."""
    if len(argv) < 5 or argv[3] != "--":
        return None
    return os.path.abspath(argv[1]), os.path.abspath(argv[2]), argv[4:]


def run_checker(argv, usage, self_test, report):
    """The command line of a check of the failure points: the self-test
    (self_test(root, compiler, listing) -> failures), then the real tree
    (report(root, compiler, listing=listing) -> (problems, the line that
    says all is well)), its listing read from LISTING (real_listing).
    With `list` first, the listing alone is made."""
    making = argv[1:2] == ["list"]
    parsed = parse_arguments(argv[:1] + argv[2:] if making else argv)
    if parsed is None:
        sys.stderr.write(usage)
        return 2
    root, path, compiler = parsed
    if making and os.path.exists(path):
        os.unlink(path)
    listing = real_listing(root, compiler, path)
    if making:
        return 0
    broken = self_test(root, compiler, listing)
    for b in broken:
        sys.stderr.write("self-test: %s\n" % b)
    if broken:
        return 2
    problems, summary = report(root, compiler, listing=listing)
    for p in problems:
        sys.stderr.write(p + "\n")
    if problems:
        return 1
    print(summary)
    return 0


if __name__ == "__main__":
    sys.exit(run_checker(sys.argv, __doc__, self_test, report))
