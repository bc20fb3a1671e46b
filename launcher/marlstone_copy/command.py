"""marlstone-copy's main sequence: options, the check, the guard of an
earlier run's rename list, the job, and the exit code.  Every message but
the check's passing line goes to standard error, one line each, so that
standard output carries the job's progress lines alone."""
import sys
import traceback

from marlstone_copy.after_job import after_the_job
from marlstone_copy.destination_check import check_destination
from marlstone_copy.earlier_records import free_prefix, holds_records
from marlstone_copy.failure_summary import summary
from marlstone_copy.job_run import run_job
from marlstone_copy.options import PROG, parse
from marlstone_copy.rename_list import list_path
from marlstone_copy.resume_run import CannotResume, resume_job
from marlstone_copy.shown import shown
from marlstone_copy.source_check import check_source
from marlstone_copy.verify_command import run_verify

EXIT_DONE, EXIT_FAILED, EXIT_INTERRUPTED = 0, 1, 130
SHOWN_FINDINGS = 20     # a longer list is cut, with a count of the rest


def say(text):
    sys.stderr.write("%s: %s\n" % (PROG, shown(text)))


def _counted(count, noun):
    return "%d %s%s" % (count, noun, "" if count == 1 else "s")


def run_check(src, dst, prefix):
    """Prints what the check finds; returns (their count, the pairs that passed)."""
    findings, pairs = check_source(src)
    findings += check_destination(src, dst, pairs, prefix)
    for path, what in findings[:SHOWN_FINDINGS]:
        say("%s: %s" % (path, what))
    if len(findings) > SHOWN_FINDINGS:
        say("and %d more" % (len(findings) - SHOWN_FINDINGS))
    return len(findings), pairs


def earlier_records(dst, prefix):
    """Prints the refusal when the rename list holds records; returns 1 then, else 0."""
    path = list_path(dst, prefix)
    if not holds_records(path):
        return 0
    say("%s holds the records of an earlier run, and this run would overwrite them; "
        "give another prefix (--prefix %s) or --replace-list" % (path, free_prefix(dst)))
    return 1


def before_the_job(args, prefix):
    """Runs what the options ask before the job; returns an exit code to stop
    with, or None to start the job."""
    problems, pairs = 0, []
    if not args.no_check:
        problems, pairs = run_check(args.src, args.dst, prefix)
    if not args.replace_list and not args.resume:
        problems += earlier_records(args.dst, prefix)
    if args.check:
        if problems:
            say("check failed: %s found" % _counted(problems, "problem"))
            return EXIT_FAILED
        sys.stdout.write("%s: check passed: %s, %d bytes to copy\n"
                         % (PROG, _counted(len(pairs), "pair"), sum(p.xml_size + p.jpg_size for p in pairs)))
        return EXIT_DONE
    if problems:
        say("not started, nothing was made: %s found" % _counted(problems, "problem"))
        return EXIT_FAILED
    return None


def main(argv=None):
    args = parse(argv)
    prefix = args.prefix or ""
    if args.verify:
        return run_verify(args.src, args.dst, prefix, say)
    try:
        stop = before_the_job(args, prefix)
    except KeyboardInterrupt:
        say("interrupted before the job started; nothing was made")
        return EXIT_INTERRUPTED
    if stop is not None:
        return stop

    listed = None
    if args.resume:
        try:
            failed, listed = resume_job(args.src, args.dst, args.prefix, say)
        except CannotResume as e:
            say("cannot resume: %s" % e)
            return EXIT_FAILED
        except KeyboardInterrupt:
            say("interrupted before the job started")
            return EXIT_INTERRUPTED
    else:
        failed = run_job(args.src, args.dst, args.prefix)
    if failed is None:
        after_the_job(args, prefix, say)
        return EXIT_DONE
    failure, namespace = failed
    try:
        sys.stdout.flush()      # the progress lines before the summary
    except EnvironmentError:
        pass
    if args.traceback:
        traceback.print_exception(*failure)
    say(summary(failure, namespace, listed))
    if "rename_file" in namespace and not issubclass(failure[0], KeyboardInterrupt):
        after_the_job(args, prefix, say)
    return EXIT_INTERRUPTED if issubclass(failure[0], KeyboardInterrupt) else EXIT_FAILED
