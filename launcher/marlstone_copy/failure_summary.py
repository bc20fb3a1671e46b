"""The one-line summary of a job that stopped: the step and what it does,
how many pairs were done, the exception, and how many pairs the rename list
on disk records.  The step comes from the traceback entry that the module
adds ("marlstone.py", the step line, "init marlstone")."""
import os
import traceback

from marlstone_copy import stop_signals
from marlstone_copy.rename_list import recorded
from marlstone_copy.steps import STEP_TEXTS
# The steps of a pair before its record stands, and the progress line.
from marlstone_copy.steps import TAKE_ENTRY as FIRST_PAIR_STEP, WRITE_RECORD as RECORD_STEP
from marlstone_copy.steps import PRINT_PROGRESS as PROGRESS_STEP

MODULE_FILE = "marlstone.py"
MODULE_FUNCTION = "init marlstone"


def step_line(tb):
    """The step line of the module's traceback entry, or None."""
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename == MODULE_FILE and code.co_name.startswith(MODULE_FUNCTION):
            return tb.tb_lineno
        tb = tb.tb_next
    return None


def pairs_done(line, ns):
    """Pairs whose copies and record the job finished before it stopped:
    none before the loop binds `i`; then every pair before `i`, and pair `i`
    too once its record was written (at the progress line, between pairs,
    after the loop)."""
    i = ns.get("i")
    if not isinstance(i, (int, long)):
        return 0
    if FIRST_PAIR_STEP <= line <= RECORD_STEP:
        return i
    return i + 1


def close_rename_list(ns):
    """Closes the rename list that the failing job left open, so that what
    its buffer held is on disk (or lost) now rather than at exit."""
    f = ns.get("rename_file")
    try:
        f.close()
    except (EnvironmentError, AttributeError, ValueError):
        pass


def _pairs(count):
    return "1 pair is" if count == 1 else "%d pairs are" % count


def summary(failure, ns, listed=None):
    """The line for a job that failed with failure (sys.exc_info()).
    listed: (path, count) of the rename list to name, where it is not the
    one the job wrote (a resumed run's records go on to the first run's)."""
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
    num = ns.get("num")
    if isinstance(num, (int, long)):
        where = "after %d of %d pairs" % (pairs_done(line, ns), num)
    else:
        where = "before the pairs were counted"
    text = "stopped at %s %s: %s" % (step, where, what)
    if listed is not None:
        text += "; %s recorded in %s" % (_pairs(listed[1]), listed[0])
    elif "rename_file" in ns:
        close_rename_list(ns)
        prefix = ns.get("prefix") or ""
        path = os.path.join(ns["to_dir"], ns["file_name"])
        bases = [os.path.splitext(name)[0] for name in ns.get("names") or []]
        text += "; %s recorded in %s" % (_pairs(recorded(path, bases, prefix)), path)
    else:
        text += "; no rename list was made"
    return text
