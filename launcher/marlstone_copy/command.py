"""marlstone-copy's run, top to bottom: the options; then --verify alone, or
the check, the hold on the rename list, the job (or a resume of it), the
passes after it, and the closing line or the one-line summary; the exit
code.  Every message but the check's passing line goes to standard error,
one line each, so that standard output carries the job's progress lines
alone."""
import os
import sys
import time
import traceback
import uuid

from marlstone_copy import exit_codes, list_lock, stop_signals
from marlstone_copy.after_job import after_the_job
from marlstone_copy.closing_line import closing_line
from marlstone_copy.destination_check import check_destination
from marlstone_copy.durable_finish import finish_durably
from marlstone_copy.failure_summary import Stop, summary_of
from marlstone_copy.host_files import Busy
from marlstone_copy import layout
from marlstone_copy.job_run import quiet_output, run_job
from marlstone_copy.layout import list_path
from marlstone_copy.messages import PROG, counted, print_message
from marlstone_copy.options import SHOWN_FINDINGS, parse
from marlstone_copy.overwrite_check import free_prefix, holds_records
from marlstone_copy.rename_list import RenameList, recorded_names
from marlstone_copy.resume import CannotResume, Resume
from marlstone_copy.run_journal import Journal, NameDrawer
from marlstone_copy.share_run import ShareEnd, ShareRun
from marlstone_copy.shards import join_shards, run_shard
from marlstone_copy.source_check import check_source
from marlstone_copy.split_lists import split_lists_of
from marlstone_copy.stage import make_pair_folders, stages_of
from marlstone_copy.steps import LIST_NAMES
from marlstone_copy.verify_command import run_verify


def main(argv=None):
    args = parse(argv)
    if args.verify:
        return run_verify(args.src, args.dst, args.prefix, print_message)
    if args.join_shards:
        return join_shards(args, print_message)
    if args.shard:
        return run_shard(args, print_message, shard_gate)
    resume = Resume(args.src, args.dst, args.prefix, print_message) if args.resume else None
    refusal = resume.refusal() if resume else None
    if refusal:
        print_message("cannot resume: %s; nothing was made" % refusal)
        return exit_codes.FAILED

    stop_signals.catch()
    interrupted = "interrupted before the job started; nothing was made"
    try:
        stop = before_the_job(args)
        if stop is not None:
            return stop
        interrupted = "interrupted before the job started"     # a resume mends first
        journal = resume.journal if resume else begin_journal(args)
        started = time.time()
        with quiet_output(args.quiet):
            if resume:
                end = resume.run(args.jobs)
            elif args.jobs > 1:
                end = run_shares(args, journal)
            else:
                end = run_job(args.src, args.dst, args.prefix, journal if journal.began else None)
    except KeyboardInterrupt as e:
        print_message(interrupted)
        return stop_signals.exit_code(e)
    except CannotResume as e:
        print_message("cannot resume: %s" % e)
        return exit_codes.FAILED
    finally:
        stop_signals.release()      # after the job a signal just ends the process
    try:
        return after_the_end(args, resume, end, time.time() - started, journal)
    finally:
        journal.close()


def begin_journal(args):
    """The run journal of a run that is no resume, begun before its job:
    anew for a run that replaces a list's records, whose copies it says it
    leaves recorded by no list.  Where it cannot be written the job runs
    without it (and stops where DST cannot be written, with its summary)."""
    journal = Journal(args.dst, args.prefix)
    if args.replace_list:
        replaced = RenameList.of_run(args.dst, args.prefix)
        if replaced.records:
            print_message("%s: the %s it holds are replaced; their copies stay in %s, recorded by no list"
                          % (replaced.path, counted(len(replaced.records), "record"), args.dst))
    try:
        journal.begin_run(fresh=args.replace_list)
    except EnvironmentError:
        pass
    return journal


def before_the_job(args):
    """Runs the check (unless --no-check) and takes the rename list; returns
    an exit code to stop with, or None to start the job.  Makes nothing
    but the list it takes (with the destination root where missing)."""
    problems, pairs = 0, []
    if not args.no_check:
        problems, pairs = run_check(args)
    path = list_path(args.dst, args.prefix)
    problems += list_refusal(args, list_lock.is_busy(path), holds_records(path))
    problems += stages_refusal(args)
    if args.check:
        if problems:
            print_message("check failed: %s found" % counted(problems, "problem"))
            return exit_codes.FAILED
        sys.stdout.write("%s: check passed: %s, %d bytes to copy\n"
                         % (PROG, counted(len(pairs), "pair"), sum(p.xml_size + p.jpg_size for p in pairs)))
        return exit_codes.DONE
    if problems:
        print_message("not started, nothing was made: %s found" % counted(problems, "problem"))
        return exit_codes.FAILED
    return hold_the_list(args)


def shard_gate(args):
    """The check of a shard's run (unless --no-check), and the rename list
    its records will join; returns an exit code to stop with, or None.  A
    shard takes its own stage, not the list."""
    problems = 0
    if not args.no_check:
        problems, _ = run_check(args)
    path = list_path(args.dst, args.prefix)
    if holds_records(path) and not args.replace_list:
        print_message("%s holds the records of an earlier run, which this run's would overwrite; give another "
                      "prefix (--prefix %s) or --replace-list" % (path, free_prefix(args.dst)))
        problems += 1
    if problems:
        print_message("not started, nothing was made: %s found" % counted(problems, "problem"))
        return exit_codes.FAILED
    return None


def run_check(args):
    """Prints what the check of the run that args ask for finds, sorted;
    returns (their count, the pairs that passed)."""
    findings, pairs = check_source(args.src)
    findings = sorted(set(findings + check_destination(args.src, args.dst, pairs, args.prefix, args)))
    shown_count = len(findings) if args.all_findings else SHOWN_FINDINGS
    for path, what in findings[:shown_count]:
        print_message("%s: %s" % (path, what))
    if len(findings) > shown_count:
        print_message("and %d more (--all-findings lists them all)" % (len(findings) - shown_count))
    return len(findings), pairs


def takes_listed_records(args):
    """Whether this run may take a rename list that holds records: one it
    overwrites (--replace-list), or continues (--resume)."""
    return args.replace_list or args.resume


def list_refusal(args, busy, has_records):
    """Prints why the rename list cannot be this run's; returns 1 then, else
    0.  busy and has_records tell it of the list on disk."""
    path = list_lock.name_on_disk(list_path(args.dst, args.prefix))
    if busy:
        print_message("%s: another run is writing this rename list; wait for it to end, or give another "
                      "prefix (--prefix %s)" % (path, free_prefix(args.dst)))
        return 1
    if has_records and not takes_listed_records(args):
        print_message("%s holds the records of an earlier run, and this run would overwrite them; "
                      "give another prefix (--prefix %s) or --replace-list" % (path, free_prefix(args.dst)))
        return 1
    return 0


def stages_refusal(args):
    """Prints why the stages of an earlier run of the prefix (a run with
    --jobs or shards that stopped before its records reached the list) keep
    this run from starting; returns 1 then, else 0.  --replace-list drops
    them, their copies staying in DST recorded by no list."""
    found = [s for s in stages_of(args.dst, args.prefix) if s.records()]
    if not found or args.resume:
        return 0
    records = sum(len(s.records()) for s in found)
    if args.replace_list:
        for stage in found:
            stage.remove()
        print_message("%s: the %s of an earlier run it held are dropped; their copies stay in %s, recorded by "
                      "no list" % (found[0].folder, counted(records, "record"), args.dst))
        return 0
    print_message("%s holds %s of an earlier run that stopped before they reached its rename list; give "
                  "--resume to finish that run, another prefix (--prefix %s), or --replace-list"
                  % (found[0].folder, counted(records, "record"), free_prefix(args.dst)))
    return 1


def hold_the_list(args):
    """Takes the rename list for this run, and judges it again now that no
    other run can take it; returns an exit code to stop with, or None.  A
    list that cannot be opened is left to the job, which reports it."""
    try:
        fd = list_lock.hold(list_path(args.dst, args.prefix))
    except Busy:
        busy, records = True, False
    except OSError:
        return None
    else:
        busy, records = False, holds_records(fd)
    if list_refusal(args, busy, records):
        print_message("not started, nothing was made: 1 problem found")
        return exit_codes.FAILED
    return None


def after_the_end(args, resume, end, seconds, journal):
    """What follows the job's end (a job_run.JobEnd, a share_run.ShareEnd,
    or None: a resume found nothing to copy): the summary of a job that
    failed, the passes over the run's records; for one that succeeded, all
    it wrote put on disk, its journal settled and the closing line; the
    exit code."""
    failed = end is not None and end.failed
    try:
        sys.stdout.flush()      # the progress lines before what follows
    except EnvironmentError as e:
        if not failed:
            print_message("standard output could not be written: %s; the job itself finished"
                          % (e.strerror or e))
            return exit_codes.FAILED
    if failed:
        if args.traceback:
            sys.stderr.write(end.traceback_text())
        print_message(summary_of(end.stop(), resume.recorded() if resume else end.recorded()))
        if end.interrupted():
            return end.exit_code()
    if not failed or end.made_list():
        after_the_job(args, print_message)
    if failed:
        return end.exit_code()
    finish_durably(args.dst, args.prefix, split_lists_of(args.dst))
    journal.settle(recorded_names(args.dst), print_message)
    if end is not None and end.count() is not None:
        list_file = resume.recorded()[0] if resume else end.list_path()
        print_message(closing_line(end.count(), end.entries(), seconds, list_file, args.src))
    return exit_codes.DONE


def run_shares(args, journal):
    """A run that is no resume, with args.jobs processes (share_run): DST's
    folders and an empty rename list made as the job makes them, then the
    pairs of SRC's listing copied by the shares."""
    xml_dir = layout.pair_folders(args.src)[0]
    make_pair_folders(args.dst)
    open(list_path(args.dst, args.prefix), "wb").close()    # truncated, as the job's "w" does
    own = RenameList.of_run(args.dst, args.prefix)
    try:
        entries = os.listdir(xml_dir)
    except OSError as e:
        # Where the job would stop, with the host's own words.
        what = " ".join(line.strip() for line in traceback.format_exception_only(type(e), e))
        return ShareEnd(Stop(LIST_NAMES, what, 0, None), exit_codes.FAILED, traceback.format_exc(), own, [])
    drawer = NameDrawer(journal, uuid.uuid1, 0)
    return ShareRun(args.src, args.dst, args.prefix, args.jobs, own, journal, drawer.draw_name,
                    print_message, args.quiet).run(entries)
