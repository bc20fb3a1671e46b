"""marlstone-copy's main sequence: options, the check, the hold on the
rename list, the job, and the exit code.  Every message but the check's
passing line goes to standard error, one line each, so that standard output
carries the job's progress lines alone."""
import os
import sys
import time
import traceback

from marlstone_copy import list_lock, stop_signals
from marlstone_copy.after_job import after_the_job
from marlstone_copy.closing_line import closing_line
from marlstone_copy.destination_check import check_destination
from marlstone_copy.overwrite_check import free_prefix, holds_records
from marlstone_copy.failure_summary import summary
from marlstone_copy.job_run import run_job
from marlstone_copy.options import PROG, SHOWN_FINDINGS, parse
from marlstone_copy.rename_list import list_path
from marlstone_copy.resume_run import CannotResume, resume_job
from marlstone_copy.resume_stage import links_refused
from marlstone_copy.control_escapes import escape_controls
from marlstone_copy.source_check import check_source
from marlstone_copy.verify_command import run_verify

EXIT_DONE, EXIT_FAILED = 0, 1


def print_message(text):
    sys.stderr.write("%s: %s\n" % (PROG, escape_controls(text)))


def _counted(count, noun):
    return "%d %s%s" % (count, noun, "" if count == 1 else "s")


def run_check(src, dst, prefix, all_findings):
    """Prints what the check finds, sorted; returns (their count, the pairs
    that passed)."""
    findings, pairs = check_source(src)
    findings = sorted(set(findings + check_destination(src, dst, pairs, prefix)))
    shown_count = len(findings) if all_findings else SHOWN_FINDINGS
    for path, what in findings[:shown_count]:
        print_message("%s: %s" % (path, what))
    if len(findings) > shown_count:
        print_message("and %d more (--all-findings lists them all)" % (len(findings) - shown_count))
    return len(findings), pairs


def list_problem(dst, prefix, replace, busy, has_records):
    """Prints why the rename list cannot be this run's; returns 1 then, else 0.
    busy and has_records tell it of the list on disk."""
    path = list_lock.name_on_disk(list_path(dst, prefix))
    if busy:
        print_message("%s: another run is writing this rename list; wait for it to end, or give another "
            "prefix (--prefix %s)" % (path, free_prefix(dst)))
        return 1
    if has_records and not replace:
        print_message("%s holds the records of an earlier run, and this run would overwrite them; "
            "give another prefix (--prefix %s) or --replace-list" % (path, free_prefix(dst)))
        return 1
    return 0


def records_kept(args):
    """Whether a rename list that holds records may be this run's: one the
    run may overwrite (--replace-list), or continues (--resume)."""
    return args.replace_list or args.resume


def before_the_job(args, prefix):
    """Runs what the options ask before the job; returns an exit code to stop
    with, or None to start the job.  Makes nothing."""
    problems, pairs = 0, []
    if not args.no_check:
        problems, pairs = run_check(args.src, args.dst, prefix, args.all_findings)
    path = list_path(args.dst, prefix)
    problems += list_problem(args.dst, prefix, records_kept(args),
                             list_lock.is_busy(path), holds_records(path))
    if args.check:
        if problems:
            print_message("check failed: %s found" % _counted(problems, "problem"))
            return EXIT_FAILED
        sys.stdout.write("%s: check passed: %s, %d bytes to copy\n"
                         % (PROG, _counted(len(pairs), "pair"), sum(p.xml_size + p.jpg_size for p in pairs)))
        return EXIT_DONE
    if problems:
        print_message("not started, nothing was made: %s found" % _counted(problems, "problem"))
        return EXIT_FAILED
    return None


def hold_the_list(args, prefix):
    """Takes the rename list for this run, and judges it again now that no
    other run can take it; returns an exit code to stop with, or None.  A
    list that cannot be opened is left to the job, which reports it."""
    try:
        fd, _ = list_lock.hold(list_path(args.dst, prefix))
    except list_lock.Busy:
        busy, records = True, False
    except OSError:
        return None
    else:
        busy, records = False, holds_records(fd)
    if list_problem(args.dst, prefix, records_kept(args), busy, records):
        print_message("not started, nothing was made: 1 problem found")
        return EXIT_FAILED
    return None


def quiet_output():
    """Where the job prints with --quiet: nowhere."""
    return open(os.devnull, "w")


def main(argv=None):
    args = parse(argv)
    prefix = args.prefix or ""
    if args.verify:
        return run_verify(args.src, args.dst, prefix, print_message)
    cannot = args.resume and links_refused(args.src, args.dst)
    if cannot:
        print_message("cannot resume: %s; nothing was made" % cannot)
        return EXIT_FAILED
    stop_signals.catch()
    try:
        stop = before_the_job(args, prefix)
        if stop is None:
            stop = hold_the_list(args, prefix)
    except KeyboardInterrupt as e:
        print_message("interrupted before the job started; nothing was made")
        return stop_signals.exit_code(e)
    if stop is not None:
        return stop

    started = time.time()
    if args.quiet:
        sys.stdout = quiet_output()
    listed = None
    try:
        if args.resume:
            failed, namespace, listed = resume_job(args.src, args.dst, args.prefix, print_message)
        else:
            failed, namespace = run_job(args.src, args.dst, args.prefix)
    except CannotResume as e:
        print_message("cannot resume: %s" % e)
        return EXIT_FAILED
    except KeyboardInterrupt as e:
        print_message("interrupted before the job started")
        return stop_signals.exit_code(e)
    finally:
        stop_signals.release()
        sys.stdout = sys.__stdout__
    try:
        sys.stdout.flush()      # the progress lines before what follows
    except EnvironmentError as e:
        if failed is None:
            print_message("standard output could not be written: %s; the job itself finished"
                % (e.strerror or e))
            return EXIT_FAILED
    if failed is None:
        after_the_job(args, prefix, print_message)
        if namespace:
            print_message(closing_line(namespace, time.time() - started, listed and listed[0],
                             args.src if args.resume else None))
        return EXIT_DONE
    if args.traceback:
        traceback.print_exception(*failed)
    print_message(summary(failed, namespace, listed))
    if issubclass(failed[0], KeyboardInterrupt):
        return stop_signals.exit_code(failed[1])
    if "rename_file" in namespace:
        after_the_job(args, prefix, print_message)
    return EXIT_FAILED
