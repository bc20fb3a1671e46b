"""What stopped a job, as its summary says it: the step (the line of the
module's traceback entry) and its words, the exception or signal in words,
and the pairs done before it of those the job counted."""
from marlstone_copy.steps import STEP_TEXTS


class Stop(object):
    """line: the step's line (None: the job did not start, or a share's
    process ended saying nothing); what: the exception or signal in words;
    done: the pairs done before it; count: those the job counted (None:
    before it counted them)."""

    def __init__(self, line, what, done, count):
        self.line, self.what, self.done, self.count = line, what, done, count

    def step_text(self):
        """The words of the step, or None."""
        return STEP_TEXTS.get(self.line) if self.line is not None else None

    def as_dict(self):
        return {"line": self.line, "what": self.what, "done": self.done, "count": self.count}

    @classmethod
    def from_dict(cls, d):
        return cls(d["line"], d["what"], d["done"], d["count"])

    def __eq__(self, other):
        return isinstance(other, Stop) and self.as_dict() == other.as_dict()

    def __ne__(self, other):
        return not self == other
