"""marlstone-copy's run, top to bottom: the options; then --verify alone, or
the check, the hold on the rename list, the job (or a resume of it), the
passes after it, and the closing line or the one-line summary; the exit
code.  Every message but the check's passing line goes to standard error,
one line each, so that standard output carries the job's progress lines
alone.  A signal at any moment ends the run with a summary of where it
was (run_phase), and a standard output that is closed or fails, with a
message (standard_streams)."""
import os
import sys
import time
import traceback
import uuid

from marlstone_copy import exit_codes, list_lock, run_phase, standard_streams, stop_cleanup, stop_signals
from marlstone_copy.after_job import after_the_job
from marlstone_copy.closing_line import closing_line
from marlstone_copy.destination_check import check_destination
from marlstone_copy.durable_finish import finish_durably
from marlstone_copy.failure_summary import Stop, summary_of
from marlstone_copy.finding_lines import say_findings
from marlstone_copy.host_files import Busy
from marlstone_copy import layout
from marlstone_copy.job_run import quiet_output, run_job
from marlstone_copy.layout import list_path
from marlstone_copy.messages import PROG, counted, print_message
from marlstone_copy.options import parse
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
    """The run, and its exit code.  First of all, the standard descriptors
    are claimed (standard_streams) and the stop signals caught: a signal at
    any moment after ends the run with its summary (stopped())."""
    closed = standard_streams.claim()
    stop_signals.catch()
    where = {}      # the destination and prefix, once known, for a stop's summary
    try:
        code = command(argv, closed, where)
    except BaseException:
        if stop_signals.first() is None:
            raise
        code = None
    if stop_signals.first() is not None and not stop_signals.was_reported():
        return stopped(where)
    return code


def command(argv, closed, where):
    """The command the options ask for; its exit code.  closed: the standard
    descriptors closed at start-up; where: filled in with the destination,
    the prefix and a resume, for a stop's summary."""
    try:
        args = parse(argv)
    except EnvironmentError as e:       # --help or --version that cannot be written
        print_message(_unwritten(e))
        return exit_codes.FAILED
    refusal = closed_output_refusal(args, closed)
    if refusal:
        print_message(refusal)
        return exit_codes.FAILED
    if args.verify:
        where["dst"] = None
        return run_verify(args.src, args.dst, args.prefix, print_message, args.all_findings)
    where.update(dst=args.dst, prefix=args.prefix)
    if args.join_shards:
        return join_shards(args, print_message)
    if args.shard:
        return run_shard(args, print_message, shard_gate)
    resume = Resume(args.src, args.dst, args.prefix, print_message) if args.resume else None

    run_phase.enter(run_phase.check_alone() if args.check else run_phase.check())
    try:
        stop = before_the_job(args)
        if stop is not None:
            return stop
        if resume:
            where["resume"] = resume
            run_phase.enter(run_phase.MENDING)
        journal = resume.journal if resume else begin_journal(args)
        started = time.time()
        with quiet_output(args.quiet):
            if not resume:
                run_phase.enter(run_phase.JOB)
            if resume:
                end = resume.run(args.jobs)
            elif args.jobs > 1:
                end = run_shares(args, journal)
            else:
                end = run_job(args.src, args.dst, args.prefix, journal if journal.began else None)
    except CannotResume as e:
        stop_signals.raise_if_stopped()
        print_message("cannot resume: %s" % e)
        return exit_codes.FAILED
    try:
        return after_the_end(args, resume, end, time.time() - started, journal)
    finally:
        journal.close()


def closed_output_refusal(args, closed):
    """Why a standard output that was closed at start-up stops the run
    before anything is made, or None: it is where the progress lines, the
    check's passing line and --verify's lines go (with --quiet, a run
    prints nothing there)."""
    if standard_streams.STDOUT not in closed:
        return None
    if args.verify:
        what = "--verify's progress and its last line go there; nothing was verified"
    elif args.check:
        what = "the check's passing line goes there; nothing was checked"
    elif args.quiet:
        return None
    else:
        what = "the job's progress lines go there (--quiet prints none); nothing was made"
    return "standard output is closed, and %s" % what


def _unwritten(error):
    return "standard output could not be written: %s" % (error.strerror or error)


def stopped(where):
    """The end of a run that a signal stopped outside the job: its own
    hidden folders and a resume's stage removed, then the summary of where
    it was; the exit code.  Every later signal is ignored meanwhile."""
    stop = stop_signals.first()
    phase = run_phase.current()
    dst = where.get("dst")
    resume = where.get("resume")
    if resume is not None and phase is run_phase.STAGING:
        _quietly(resume.stage.remove)
    if dst is not None:
        stop_cleanup.remove_own_hidden(dst)
    print_message(run_phase.stop_summary(phase, stop, dst, where.get("prefix", "")))
    return stop_signals.exit_code(stop)


def _quietly(step):
    try:
        step()
    except EnvironmentError:
        pass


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
        passed = "check passed: %s, %d bytes to copy" % (counted(len(pairs), "pair"),
                                                         sum(p.xml_size + p.jpg_size for p in pairs))
        stop_signals.ignore()       # the check is done
        try:
            sys.stdout.write("%s: %s\n" % (PROG, passed))
        except EnvironmentError as e:
            print_message("%s, but %s" % (passed, _unwritten(e)))
            return exit_codes.FAILED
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
    say_findings(findings, print_message, args.all_findings)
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
    path = list_path(args.dst, args.prefix)
    run_phase.enter(run_phase.Held(path, os.path.exists(path)))
    try:
        fd = list_lock.hold(path)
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
    if failed and end.stopped_outside_steps():
        end.raise_stop()        # a signal as the job started or ended, outside its steps
    try:
        sys.stdout.flush()      # the progress lines before what follows
    except EnvironmentError as e:
        if not failed:
            print_message("standard output could not be written: %s; the job itself finished"
                          % (e.strerror or e))
            return exit_codes.FAILED
    if failed:
        if end.signal_stopped():       # a signal stopped the job at its step
            stop_signals.mark_reported()
        if args.traceback:
            sys.stderr.write(end.traceback_text())
        print_message(summary_of(end.stop(), resume.recorded() if resume else end.recorded()))
        if end.interrupted():
            return end.exit_code()
    if not failed or end.made_list():
        after_the_job(args, print_message)
    if failed:
        return end.exit_code()
    run_phase.enter(run_phase.FINISH)
    finish_durably(args.dst, args.prefix, split_lists_of(args.dst))
    journal.settle(recorded_names(args.dst), print_message)
    if end is not None:
        list_file = resume.recorded()[0] if resume else end.list_path()
        line = closing_line(end.count(), end.entries(), seconds, list_file, args.src, end.copied_bytes())
        stop_signals.ignore()       # the run is done
        print_message(line)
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
        return ShareEnd(Stop(LIST_NAMES, what, 0, None), exit_codes.FAILED, traceback.format_exc(), own, [], [])
    drawer = NameDrawer(journal, uuid.uuid1, 0)
    return ShareRun(args.src, args.dst, args.prefix, args.jobs, own, journal, drawer.draw_name,
                    print_message, args.quiet).run(entries)
