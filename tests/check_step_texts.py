#!/usr/bin/python3
"""Checks that the launcher's step texts and the module's failure points name
the same steps: every step line that a failure point (MARLSTONE_FAIL) records has a
text in launcher/marlstone_copy/step_texts.py, every text names a step line
that some failure point records, and the step lines that the failure summary
names (launcher/marlstone_copy/failure_summary.py) are failure points too.

A failure point without a text gives a summary that names a bare step
number; a text without a failure point describes a step that no longer
exists.

Usage: check_step_texts.py SOURCE_ROOT   (self-test, then the real tree)
Exit 0 when the two lists agree, 1 otherwise (each difference is named), 2
when the self-test shows the checker is broken.
"""

import ast
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_impl_lines import blank_comments_and_literals, source_files  # noqa: E402

STEP_TEXTS = os.path.join("launcher", "marlstone_copy", "step_texts.py")
SUMMARY = os.path.join("launcher", "marlstone_copy", "failure_summary.py")
# The step line of a failure point: a number, as every failure point gives.
STEP_LINE = re.compile(r"\bMARLSTONE_FAIL\s*\(\s*(\d+)\s*\)")
ANY_FAILURE_POINT = re.compile(r"\bMARLSTONE_FAIL\s*\(")
# The summary's names for step lines.
SUMMARY_STEPS = ("FIRST_PAIR_STEP", "RECORD_STEP", "PROGRESS_STEP")


def failure_point_steps(root):
    """({step line: [file:line, ...]}, [problem, ...]) of every failure point."""
    steps, problems = {}, []
    for path in source_files(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            code = blank_comments_and_literals(f.read())
        shown = os.path.relpath(path, root)
        for m in ANY_FAILURE_POINT.finditer(code):
            line = code.count("\n", 0, m.start()) + 1
            number = STEP_LINE.match(code, m.start())
            if number:
                steps.setdefault(int(number.group(1)), []).append("%s:%d" % (shown, line))
            elif not code[:m.start()].rstrip().endswith("#define"):
                problems.append("%s:%d: a failure point whose step line is not a number" % (shown, line))
    return steps, problems


def assigned_names(path):
    """{name: value} of the module-level assignments of plain values in a
    Python source, read without running it."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    values = {}
    for node in tree.body:
        if not isinstance(node, ast.Assign):
            continue
        try:
            value = ast.literal_eval(node.value)
        except ValueError:
            continue
        for target in node.targets:
            if isinstance(target, ast.Name):
                values[target.id] = value
            elif isinstance(target, ast.Tuple) and isinstance(value, tuple):
                for name, item in zip(target.elts, value):
                    if isinstance(name, ast.Name):
                        values[name.id] = item
    return values


def check(root):
    """The list of differences under `root`; empty when all is well."""
    steps, problems = failure_point_steps(root)
    texts = assigned_names(os.path.join(root, STEP_TEXTS)).get("STEP_TEXTS")
    if not isinstance(texts, dict):
        return problems + ["%s: no STEP_TEXTS table" % STEP_TEXTS]
    for step in sorted(set(steps) - set(texts)):
        problems.append("step %d has failure points (%s) but no text in %s"
                        % (step, ", ".join(steps[step]), STEP_TEXTS))
    for step in sorted(set(texts) - set(steps)):
        problems.append("%s: step %d (%r) has no failure point" % (STEP_TEXTS, step, texts[step]))
    summary = assigned_names(os.path.join(root, SUMMARY))
    for name in SUMMARY_STEPS:
        if name not in summary:
            problems.append("%s: %s is not set" % (SUMMARY, name))
        elif summary[name] not in steps:
            problems.append("%s: %s = %r is no failure point's step" % (SUMMARY, name, summary[name]))
    return problems


# --- self-test: the checker must pass agreeing lists and name each difference

def _tree(root, texts, summary, sources):
    files = {STEP_TEXTS: "STEP_TEXTS = %r\n" % (texts,), SUMMARY: summary}
    files.update(sources)
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


GOOD_SUMMARY = "FIRST_PAIR_STEP, RECORD_STEP = 33, 48\nPROGRESS_STEP = 49\n"
GOOD_SOURCES = {
    "job/a.cpp": "if (!x) MARLSTONE_FAIL(33);\nif (!y) MARLSTONE_FAIL(48);\n// MARLSTONE_FAIL(7) in a comment\n",
    "module/b.cpp": '#define MARLSTONE_FAIL(step_line) return f(step_line)\nif (!z) MARLSTONE_FAIL(49);\nconst char* s = "MARLSTONE_FAIL(8)";\n',
}
GOOD_TEXTS = {33: "taking", 48: "writing", 49: "printing"}

# (case, texts, summary, sources, fragments every one of which a problem must hold; None: clean)
SYNTHETIC_CASES = [
    ("agreeing lists pass", GOOD_TEXTS, GOOD_SUMMARY, GOOD_SOURCES, None),
    ("a failure point without a text", {33: "taking", 49: "printing"}, GOOD_SUMMARY, GOOD_SOURCES,
     ["step 48", "job/a.cpp:2", "no text"]),
    ("a text without a failure point", {**GOOD_TEXTS, 52: "closing"}, GOOD_SUMMARY, GOOD_SOURCES,
     ["step 52", "'closing'", "no failure point"]),
    ("a summary step that is no failure point", GOOD_TEXTS,
     "FIRST_PAIR_STEP, RECORD_STEP = 33, 47\nPROGRESS_STEP = 49\n", GOOD_SOURCES,
     ["RECORD_STEP = 47"]),
    ("a failure point that names its step by a name", GOOD_TEXTS, GOOD_SUMMARY,
     {**GOOD_SOURCES, "job/c.cpp": "if (!w) MARLSTONE_FAIL(step);\n"}, ["job/c.cpp:1", "not a number"]),
]


def self_test():
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for case, texts, summary, sources, fragments in SYNTHETIC_CASES:
            root = tempfile.mkdtemp(dir=scratch)
            _tree(root, texts, summary, sources)
            problems = check(root)
            if fragments is None:
                if problems:
                    failures.append("%s: expected no problem, got %r" % (case, problems))
            elif not any(all(f in p for f in fragments) for p in problems):
                failures.append("%s: expected a problem naming %r, got %r" % (case, fragments, problems))
    return failures


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    broken = self_test()
    for b in broken:
        sys.stderr.write("self-test: %s\n" % b)
    if broken:
        return 2
    problems = check(os.path.abspath(argv[1]))
    for p in problems:
        sys.stderr.write(p + "\n")
    if problems:
        return 1
    steps, _ = failure_point_steps(os.path.abspath(argv[1]))
    print("%d step lines, each with its text and its failure points" % len(steps))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
