#!/usr/bin/python3
"""Checks that every step of the table of steps (job/steps.h) has a failure
point: a row that no failure point names gives the launcher's summary, and
the tests, a step the module can no longer fail at.

What the table holds by construction is not checked here: a failure point
that names no step of the table does not compile, a line given twice or out
of order fails the build (a static_assert in job/steps.h), and the launcher's
texts and step constants are made from the table by the build.

The failure points are those the compiler lists (check_impl_lines.py); the
table is read as the end-to-end tests read it (e2e/support/step_table.py).

Usage: check_steps_used.py SOURCE_ROOT LISTING -- COMPILER [FLAG...]
    (self-test, then the real tree, whose listing is read from LISTING,
    made there first where it is missing: check_impl_lines.py)
Exit 0 when every step has a failure point, 1 otherwise (each such step is
named), 2 when the self-test shows the checker is broken.
"""

import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "e2e", "support"))
sys.path.insert(0, HERE)
from check_impl_lines import copy_sources, failure_points, run_checker  # noqa: E402
import step_table  # noqa: E402

TABLE = os.path.join("job", "steps.h")


def check(root, compiler, base=None, changed=None, listing=None):
    """The list of problems found under `root`; empty when all is well.
    base, changed, listing: as check_impl_lines.report takes them."""
    if listing is not None:
        points, problems = listing.failure_points()
    else:
        points, problems = failure_points(root, compiler, base=base, changed=changed)
    named = {s for steps in points.values() for s in steps}
    steps = step_table.read(os.path.join(root, TABLE))
    if not steps:
        problems.append("%s: no step found" % TABLE)
    for name, s in steps.items():
        if name not in named:
            problems.append("%s: step %s (line %d) has no failure point" % (TABLE, name, s))
    return problems


# --- self-test: copies of the real tree, each with one step left unused

def _edited(root, scratch, edit):
    """(a copy of the sources of `root` with `edit(text)` applied to each
    source, the paths it changed there); None when it changed nothing."""
    dest = copy_sources(root, scratch)
    changed = []
    for dirpath, _, filenames in os.walk(dest):
        for name in filenames:
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            edited = edit(text)
            if edited != text:
                changed.append(os.path.relpath(path, dest))
                with open(path, "w", encoding="utf-8") as f:
                    f.write(edited)
    return (dest, changed) if changed else None


def _cases(root, listing):
    """(case, edit, fragments every one of which a problem must hold), made
    from the steps of the real tree that have failure points."""
    points, _ = listing.failure_points()
    named = {s for steps in points.values() for s in steps}
    with open(os.path.join(root, TABLE), encoding="utf-8") as f:
        table = f.read()
    rows = [m.group(1) for m in step_table.ROW.finditer(table) if m.group(1) in named]
    same_lines = [m.groups() for m in step_table.SAME_LINE.finditer(table) if m.group(1) in named]

    def renamed(name, other):
        return lambda text: text.replace("MARLSTONE_FAIL(%s)" % name, "MARLSTONE_FAIL(%s)" % other)

    cases = [
        ("a row that no failure point names",
         lambda text: re.sub(r"(#define MARLSTONE_STEPS\(STEP, SAME_LINE\)[ \t]*\\\n)",
                             r'\1    STEP(zz_unused, 999, "doing nothing") \\\n', text),
         ["step zz_unused (line 999)", "no failure point"]),
    ]
    if len(rows) > 1:
        cases.append(("a step whose failure points name another", renamed(rows[-1], rows[0]),
                      ["step %s " % rows[-1], "no failure point"]))
    if same_lines:
        name, other = same_lines[0]
        cases.append(("a step of another's line whose failure points name that one", renamed(name, other),
                      ["step %s " % name, "no failure point"]))
    return cases


def self_test(root, compiler, listing):
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for case, edit, fragments in _cases(root, listing):
            edited = _edited(root, scratch, edit)
            if edited is None:
                failures.append("%s: the edit changed nothing" % case)
                continue
            dest, changed = edited
            problems = check(dest, compiler, base=listing, changed=changed)
            if not any(all(f in p for f in fragments) for p in problems):
                failures.append("%s: expected a problem naming %r, got %r" % (case, fragments, problems))
    return failures


def report(root, compiler, listing=None):
    """(the problems found under `root`; the line that says all is well)."""
    steps = step_table.read(os.path.join(root, TABLE))
    return check(root, compiler, listing=listing), "%d steps, each with its failure points" % len(steps)


if __name__ == "__main__":
    sys.exit(run_checker(sys.argv, __doc__, self_test, report))
