"""The table of steps (job/steps.h, whose top describes its rows) as the
tests read it: each step by the name its failure points give it, as its
line in "marlstone.py", which also carries the step's name and the words
that the launcher's summary gives that line.

    from step_table import step
    out.expect_error("IOError", step.copy_annotation)
    step.copy_annotation.text                              # "copying the annotation"
"""
import os
import re
import types

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, os.pardir, "job", "steps.h")
ROW = re.compile(r'^[ \t]*STEP\([ \t]*([a-z0-9_]+)[ \t]*,[ \t]*([0-9]+)[ \t]*,[ \t]*"([^"\\]*)"[ \t]*\)', re.M)
SAME_LINE = re.compile(r"^[ \t]*SAME_LINE\([ \t]*([a-z0-9_]+)[ \t]*,[ \t]*([a-z0-9_]+)[ \t]*\)", re.M)


class Step(int):
    """A step's line: an int that compares and prints as that line, with
    the step's `name` and the summary's `text` for the line."""

    def __new__(cls, line, name, text):
        made = int.__new__(cls, line)
        made.name, made.text = name, text
        return made

    def __repr__(self):
        return "step.%s (line %d)" % (self.name, self)


def read(path=TABLE):
    """{name: Step} of every row of the table at `path`, in its order."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    rows = sorted([(m.start(), m.group(1), int(m.group(2)), m.group(3)) for m in ROW.finditer(text)] +
                  [(m.start(), m.group(1), m.group(2), None) for m in SAME_LINE.finditer(text)])
    steps = {}
    for _, name, line, words in rows:
        if words is None:
            other = steps[line]
            line, words = int(other), other.text
        steps[name] = Step(line, name, words)
    return steps


STEPS = read()
step = types.SimpleNamespace(**STEPS)


def lines_from(first, last):
    """The step lines from `first` to `last`, both included."""
    return frozenset(int(s) for s in STEPS.values() if first <= s <= last)
