"""Runs a resumed job: prepares (resume.prepare), runs the job in the stage,
and carries its records onto the run's list whether it succeeded or not."""
from marlstone_copy.failure_summary import close_rename_list
from marlstone_copy.job_run import run_job
from marlstone_copy.list_records import own_records
from marlstone_copy.resume import fold_stage, prepare
from marlstone_copy.resume_stage import stage_roots


class CannotResume(Exception):
    """What keeps this host or this source from being resumed, in words."""


def resume_job(src, dst, prefix_arg, print_message):
    """As run_job(), plus (the run's list, how many records it holds) for
    the summary and the closing line; the namespace is empty when there was
    nothing to copy.  Raises CannotResume."""
    prefix = prefix_arg or ""
    try:
        stage = prepare(src, dst, prefix, print_message)
    except EnvironmentError as e:
        raise CannotResume("%s: %s" % (e.filename, e.strerror))
    if stage is None:
        return None, {}, None
    failed, namespace = run_job(*(stage_roots(stage) + (prefix_arg,)))
    if failed is not None:
        close_rename_list(namespace)
    fold_stage(dst, prefix, print_message)
    path, records, _ = own_records(dst, prefix)
    return failed, namespace, (path, len(records))
