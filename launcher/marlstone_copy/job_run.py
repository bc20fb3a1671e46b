"""Runs the job: sets sys.argv as the module reads it and imports the
module.  The module's progress lines and rename list are its own; this only
catches how the import ended."""
import contextlib
import os
import sys
import traceback

from marlstone_copy import exit_codes, layout, stop_signals
from marlstone_copy.failure_summary import describe, step_line
from marlstone_copy.job_globals import MODULE_NAME, JobState
from marlstone_copy.rename_list import leading_records
from marlstone_copy.run_journal import names_journaled


class JobEnd(object):
    """How the job ended: failure is None when it succeeded, else its
    sys.exc_info(); state is the JobState it left.  A run of shares ends
    with a share_run.ShareEnd, which answers the same questions."""

    def __init__(self, failure, state):
        self.failure = failure
        self.state = state

    @property
    def failed(self):
        return self.failure is not None

    def stop(self):
        """The Stop the summary names."""
        return describe(self.failure, self.state)

    def exit_code(self):
        """A failed job's exit code: a signal's, or a failure's."""
        if issubclass(self.failure[0], KeyboardInterrupt):
            return stop_signals.exit_code(self.failure[1])
        return exit_codes.FAILED

    def interrupted(self):
        return issubclass(self.failure[0], KeyboardInterrupt)

    def signal_stopped(self):
        """Whether the run's first stop signal stopped the job."""
        return self.failure[1] is stop_signals.first()

    def stopped_outside_steps(self):
        """Whether that signal came as the job started or ended, outside its
        steps, where the run's own summary of a stop says where it was."""
        return self.signal_stopped() and step_line(self.failure[2]) is None

    def raise_stop(self):
        raise self.failure[1]

    def traceback_text(self):
        return "".join(traceback.format_exception(*self.failure))

    def made_list(self):
        """Whether the job got as far as its rename list."""
        return self.state.opened_list()

    def recorded(self):
        """(the rename list, the records the job wrote there), or None where
        it made none; the list it left open is closed first."""
        if not self.state.opened_list():
            return None
        self.state.close_list()
        path = self.state.list_path()
        return path, leading_records(path, [layout.base_of(n) for n in self.state.entries()], self.state.prefix())

    def count(self):
        return self.state.count() or 0

    def entries(self):
        return self.state.entries()

    def list_path(self):
        return self.state.list_path()

    def copied_bytes(self):
        """The bytes of the pairs copied, where the job counted them: None."""
        return None


def job_argv(src, dst, prefix):
    """sys.argv as the module reads it; prefix "" is no prefix, which the
    module's own rule makes the same as an empty one."""
    return [sys.argv[0], src, dst] + ([prefix] if prefix else [])


def run_job(src, dst, prefix, journal=None, expected=0, before_each=None):
    """Imports the module with src, dst and prefix in sys.argv; a JobEnd.
    journal: the run journal that records the new names the job draws
    before it uses them; expected: about how many pairs it copies;
    before_each(): called as each pair draws its name, where it may stop
    the job (with a journal only)."""
    sys.argv = job_argv(src, dst, prefix)
    failure = None
    names = names_journaled(journal, expected, before_each) if journal is not None else _nothing()
    try:
        with names:
            __import__(MODULE_NAME)     # the import is the job
    except (Exception, KeyboardInterrupt):
        failure = sys.exc_info()
    module = sys.modules.get(MODULE_NAME)
    return JobEnd(failure, JobState(vars(module) if module is not None else {}))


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
