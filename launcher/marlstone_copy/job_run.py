"""Runs the job: sets sys.argv as the module reads it and imports the
module.  The module's progress lines and rename list are its own; this only
catches how the import ended."""
import contextlib
import sys

from marlstone_copy.job_globals import MODULE_NAME, JobState
from marlstone_copy.run_journal import names_journaled


class JobEnd(object):
    """How the job ended: failure is None when it succeeded, else its
    sys.exc_info(); state is the JobState it left."""

    def __init__(self, failure, state):
        self.failure = failure
        self.state = state


def job_argv(src, dst, prefix):
    """sys.argv as the module reads it; prefix "" is no prefix, which the
    module's own rule makes the same as an empty one."""
    return [sys.argv[0], src, dst] + ([prefix] if prefix else [])


def run_job(src, dst, prefix, journal=None, expected=0):
    """Imports the module with src, dst and prefix in sys.argv; a JobEnd.
    journal: the run journal that records the new names the job draws
    before it uses them; expected: about how many pairs it copies."""
    sys.argv = job_argv(src, dst, prefix)
    failure = None
    names = names_journaled(journal, expected) if journal is not None else _nothing()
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
