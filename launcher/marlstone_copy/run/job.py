"""The job and how a run's copying ended.  run_job() sets sys.argv as the
module reads it and imports the module, the names it draws journaled
through the run's drawer (names.journaled_names, said here where the job
starts); the module's progress lines and rename list are its own.  RunEnd
is the one shape of every end of a run's copying: the job of one process,
the jobs of its shares (run/shares.py), or a resume that found nothing to
copy."""
import contextlib
import os
import sys
import traceback

from marlstone_copy.formats import layout
from marlstone_copy.formats.job_globals import MODULE_FILE, MODULE_FUNCTION, MODULE_NAME, JobState
from marlstone_copy.formats.rename_list import leading_records
from marlstone_copy.outcome import exit_codes
from marlstone_copy.outcome.stop import Stop
from marlstone_copy.run import signals, staging
from marlstone_copy.run.names import journaled_names
# The steps of a pair before its record stands, and the progress line.
from marlstone_copy.steps import TAKE_ENTRY as FIRST_PAIR_STEP, WRITE_RECORD as RECORD_STEP
from marlstone_copy.steps import PRINT_PROGRESS as PROGRESS_STEP


class RunEnd(object):
    """How a run's copying ended.  stop: the Stop the summary names, None
    when it succeeded; exit_code: a failure's; stop_signal: the run's first
    stop signal, where it stopped the copying (outside_steps: as the job
    started or ended, outside its steps, where the run's own summary says
    where it was); traceback: the failure's, as text; made_list: whether
    the job got as far as its rename list; count: the pairs it had to copy,
    entries: the source listing it walked; copied_bytes: the bytes of the
    pairs copied where its processes counted them, else None; list_path:
    the list that holds its records; shares: the shares' ends (a run of
    shares); state: the JobState a job of this process left, or None;
    exception: the failure's exception."""

    def __init__(self, stop=None, exit_code=exit_codes.DONE, stop_signal=None, outside_steps=False,
                 traceback="", made_list=True, count=0, entries=(), copied_bytes=None, list_path=None,
                 shares=None, state=None, exception=None):
        self.stop, self.exit_code = stop, exit_code
        self.stop_signal, self.outside_steps = stop_signal, outside_steps
        self.traceback, self.made_list = traceback, made_list
        self.count, self.entries, self.copied_bytes = count, list(entries), copied_bytes
        self.list_path, self.shares, self.state = list_path, shares, state
        self.exception = exception

    @property
    def failed(self):
        return self.stop is not None

    def interrupted(self):
        """Whether a signal, or an interrupt, stopped the copying."""
        return self.failed and self.exit_code not in (exit_codes.DONE, exit_codes.FAILED)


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


def describe(failure, state):
    """The Stop of a job that failed with failure (sys.exc_info()), leaving
    state (its JobState)."""
    etype, value, tb = failure
    what = signals.signal_name(value) or \
        " ".join(line.strip() for line in traceback.format_exception_only(etype, value))
    line = step_line(tb)
    if line == PROGRESS_STEP and issubclass(etype, EnvironmentError):
        # Not the destination: the progress line's own output.
        what = "standard output could not be written: " + what
    count = state.count()
    return Stop(line, what, pairs_done(line, state) if line is not None else 0, count)


def job_argv(src, dst, prefix):
    """sys.argv as the module reads it; prefix "" is no prefix, which the
    module's own rule makes the same as an empty one."""
    return [sys.argv[0], src, dst] + ([prefix] if prefix else [])


def run_job(run, src, dst, prefix, journal=None, expected=0, before_each=None, draws=None, stage=None):
    """Imports the module with src, dst and prefix in sys.argv, for the run
    whose state is run; returns its RunEnd.  journal: the run journal that
    records the new names the job draws before it uses them; expected:
    about how many pairs it copies; before_each(): called as each pair
    draws its name, where it may stop the job (with a journal only); draws:
    how its drawer tells its names from others' (run/names.py's Draws);
    stage: the stage that src is, whose links to the pairs copied go as
    the job goes."""
    sys.argv = job_argv(src, dst, prefix)
    if stage is not None:
        before_each = staging.ClearingLinks(stage, before_each)
    failure = None
    names = journaled_names(journal, expected, before_each, draws) if journal is not None else _nothing()
    try:
        with names:
            __import__(MODULE_NAME)     # the import is the job
    except (Exception, KeyboardInterrupt):
        failure = sys.exc_info()
    module = sys.modules.get(MODULE_NAME)
    state = JobState(vars(module) if module is not None else {})
    return end_of_job(run, failure, state)


def end_of_job(run, failure, state):
    """The RunEnd of a job of this process that ended with failure
    (sys.exc_info(), or None), leaving state."""
    list_path = state.list_path() if state.opened_list() else None
    if failure is None:
        return RunEnd(count=state.count() or 0, entries=state.entries(), list_path=list_path, state=state)
    interrupted = issubclass(failure[0], KeyboardInterrupt)
    by_signal = failure[1] is run.stops.first
    return RunEnd(stop=describe(failure, state),
                  exit_code=signals.exit_code(failure[1]) if interrupted else exit_codes.FAILED,
                  stop_signal=failure[1] if by_signal else None,
                  outside_steps=by_signal and step_line(failure[2]) is None,
                  traceback="".join(traceback.format_exception(*failure)), made_list=state.opened_list(),
                  count=state.count() or 0, entries=state.entries(), list_path=list_path, state=state,
                  exception=failure[1])


def recorded_by(end):
    """(the rename list, the records a job of this process wrote there),
    or None where it made none; the list it left open is closed first."""
    state = end.state
    if state is None or not state.opened_list():
        return None
    state.close_list()
    path = state.list_path()
    return path, leading_records(path, [layout.base_of(n) for n in state.entries()], state.prefix())


@contextlib.contextmanager
def _nothing():
    yield


class quiet_output(object):
    """With quiet, the job prints nowhere while the block runs; standard
    output is given back, as it was, when it ends."""

    def __init__(self, quiet):
        self.quiet = quiet
        self.given = None

    def __enter__(self):
        self.given = sys.stdout
        if self.quiet:
            sys.stdout = open(os.devnull, "w")

    def __exit__(self, *exc):
        sys.stdout = self.given
