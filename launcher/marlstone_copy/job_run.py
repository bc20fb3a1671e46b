"""Runs the job: sets sys.argv as the module reads it and imports the
module.  The module's progress lines and rename list are its own; this only
catches how the import ended."""
import sys


def run_job(src, dst, prefix):
    """(None when the job succeeded, else sys.exc_info(); the module's
    namespace as the job left it, empty when no module was made)."""
    sys.argv = [sys.argv[0], src, dst] + ([] if prefix is None else [prefix])
    failure = None
    try:
        import marlstone  # noqa: F401  (the import is the job)
    except (Exception, KeyboardInterrupt):
        failure = sys.exc_info()
    module = sys.modules.get("marlstone")
    return failure, (dict(vars(module)) if module is not None else {})
