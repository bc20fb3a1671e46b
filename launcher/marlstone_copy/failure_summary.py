"""The one-line summary of a job that stopped: the step and what it does,
how many pairs were done, the exception, and how many pairs the rename list
on disk records.  The step comes from the traceback entry that the module
adds (job_globals.MODULE_FILE, the step line, job_globals.MODULE_FUNCTION)."""
import traceback

from marlstone_copy import stop_signals
from marlstone_copy.job_globals import MODULE_FILE, MODULE_FUNCTION
from marlstone_copy.messages import counted
from marlstone_copy.steps import STEP_TEXTS
# The steps of a pair before its record stands, and the progress line.
from marlstone_copy.steps import TAKE_ENTRY as FIRST_PAIR_STEP, WRITE_RECORD as RECORD_STEP
from marlstone_copy.steps import PRINT_PROGRESS as PROGRESS_STEP


def step_line(tb):
    """The step line of the module's traceback entry, or None."""
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename == MODULE_FILE and code.co_name.startswith(MODULE_FUNCTION):
            return tb.tb_lineno
        tb = tb.tb_next
    return None


def pairs_done(line, state):
    """Pairs whose copies and record the job finished before it stopped:
    none before the loop binds its position; then every pair before it,
    and the pair in hand too once its record was written (at the progress
    line, between pairs, after the loop)."""
    i = state.position()
    if i is None:
        return 0
    if FIRST_PAIR_STEP <= line <= RECORD_STEP:
        return i
    return i + 1


def _recorded(count):
    return "%s %s" % (counted(count, "pair"), "is" if count == 1 else "are")


class Stop(object):
    """What stopped a job, as the summary says it: its step line (None: the
    job did not start), the exception or signal in words, and the pairs
    done before it of those counted (None: before the pairs were counted)."""

    def __init__(self, line, what, done, count):
        self.line, self.what, self.done, self.count = line, what, done, count

    def as_dict(self):
        return {"line": self.line, "what": self.what, "done": self.done, "count": self.count}

    @classmethod
    def from_dict(cls, d):
        return cls(d["line"], d["what"], d["done"], d["count"])


def describe(failure, state):
    """The Stop of a job that failed with failure (sys.exc_info()), leaving
    state (its JobState)."""
    etype, value, tb = failure
    what = stop_signals.signal_name(value) or \
        " ".join(line.strip() for line in traceback.format_exception_only(etype, value))
    line = step_line(tb)
    if line == PROGRESS_STEP and issubclass(etype, EnvironmentError):
        # Not the destination: the progress line's own output.
        what = "standard output could not be written: " + what
    count = state.count()
    return Stop(line, what, pairs_done(line, state) if line is not None else 0, count)


def summary_of(stop, recorded):
    """The line for a job that stopped so; recorded: (the rename list's
    path, the records it holds for this run), or None where no list was
    made."""
    if stop.line is None and stop.count is None:
        return "the job did not start: %s" % stop.what
    line = stop.line
    if stop.count is not None:
        where = "after %d of %d pairs" % (stop.done, stop.count)
    else:
        where = "before the pairs were counted"
    if line is None:        # a share's process that ended saying nothing
        text = "stopped %s: %s" % (where, stop.what)
    else:
        step = "step %d (%s)" % (line, STEP_TEXTS[line]) if line in STEP_TEXTS else "step %d" % line
        text = "stopped at %s %s: %s" % (step, where, stop.what)
    if recorded is None:
        return text + "; no rename list was made"
    return text + "; %s recorded in %s" % (_recorded(recorded[1]), recorded[0])


def summary(failure, state, recorded):
    """summary_of() a job that failed with failure, leaving state."""
    return summary_of(describe(failure, state), recorded)
