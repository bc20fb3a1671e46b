"""Runs the job: sets sys.argv as the module reads it and imports the
module.  The module's progress lines and rename list are its own; this only
catches how the import ended."""
import sys

from marlstone_copy.job_globals import MODULE_NAME, JobState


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


def run_job(src, dst, prefix):
    """Imports the module with src, dst and prefix in sys.argv; a JobEnd."""
    sys.argv = job_argv(src, dst, prefix)
    failure = None
    try:
        __import__(MODULE_NAME)     # the import is the job
    except (Exception, KeyboardInterrupt):
        failure = sys.exc_info()
    module = sys.modules.get(MODULE_NAME)
    return JobEnd(failure, JobState(vars(module) if module is not None else {}))
