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


def summary(failure, state, recorded):
    """The line for a job that failed with failure (sys.exc_info()); state:
    the JobState it left; recorded: (the rename list's path, the records it
    holds for this run), or None where no list was made."""
    etype, value, tb = failure
    what = stop_signals.signal_name(value) or \
        " ".join(line.strip() for line in traceback.format_exception_only(etype, value))
    line = step_line(tb)
    if line == PROGRESS_STEP and issubclass(etype, EnvironmentError):
        # Not the destination: the progress line's own output.
        what = "standard output could not be written: " + what
    if line is None:
        return "the job did not start: %s" % what
    step = "step %d (%s)" % (line, STEP_TEXTS[line]) if line in STEP_TEXTS else "step %d" % line
    num = state.count()
    if num is not None:
        where = "after %d of %d pairs" % (pairs_done(line, state), num)
    else:
        where = "before the pairs were counted"
    text = "stopped at %s %s: %s" % (step, where, what)
    if recorded is None:
        return text + "; no rename list was made"
    return text + "; %s recorded in %s" % (_recorded(recorded[1]), recorded[0])
