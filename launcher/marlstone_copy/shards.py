"""--shard K/N and --join-shards: a dataset shared by many commands (on one
machine or many, through a job engine), each copying one share of it, the
share K of N (1 to N) by the rule that splits a run with --jobs
(share_run.share_of).  A shard's job runs in the stage of that share in
DST, as a --jobs run's share does, with the names it draws journaled in the
stage; a shard run again after a stop keeps the records its stage holds and
copies the rest of its share.  Its records stay in its stage until every
shard is done: then the last one to finish, or --join-shards, folds them
all into the one rename list in the order of the source listing, removes
what stopped shards left, and puts it all on disk."""
import os
import time

from marlstone_copy import exit_codes, host_files, layout, list_lock, run_phase, stop_signals
from marlstone_copy.after_job import after_the_job
from marlstone_copy.closing_line import copied
from marlstone_copy.durable_finish import finish_durably, make_copies_durable
from marlstone_copy.failure_summary import summary_of
from marlstone_copy.host_files import Busy
from marlstone_copy.job_run import quiet_output, run_job
from marlstone_copy.messages import counted
from marlstone_copy.overwrite_check import holds_records
from marlstone_copy.rename_list import RenameList, recorded_names
from marlstone_copy.run_journal import Journal, NameDrawer
from marlstone_copy.share_job import report
from marlstone_copy.share_run import share_of
from marlstone_copy.split_lists import split_lists_of
from marlstone_copy.stage import Stage, make_pair_folders
from marlstone_copy.stage_fold import fold_stages
from marlstone_copy.stopped_runs import leftovers, remove


ENDING_WAIT = 60.0      # seconds a join waits for shards that are done to end


def parse_shard(text):
    """--shard K/N: (K, N), 1 <= K <= N; raises ValueError."""
    k, n = (int(part) for part in text.split("/"))
    if not 1 <= k <= n:
        raise ValueError(text)
    return k, n


def shard_entries(src, k, n):
    """The entries of SRC/Annotations in shard k of n, in listing order."""
    return [e for e in os.listdir(layout.pair_folders(src)[0]) if share_of(layout.base_of(e), n) == k - 1]


def shares_refusal(dst, prefix, n):
    """Why DST's stages of prefix cannot take shards of n, or None."""
    have = Stage(dst, prefix).shares()
    if have is not None and have != n:
        return ("%s holds the shares of a run split %d ways, not %d: give --shard K/%d, or --resume to finish it "
                "in one run" % (Stage(dst, prefix).folder, have, n, have))
    return None


def run_shard(args, say, check):
    """The shard args.shard of the run args asks for; check(args) runs the
    run's check and returns an exit code to stop with, or None.  Returns
    the exit code."""
    k, n = args.shard
    stage = Stage(args.dst, args.prefix, k - 1)
    refused = shares_refusal(args.dst, args.prefix, n)
    if refused:
        say("cannot copy shard %d/%d: %s; nothing was made" % (k, n, refused))
        return exit_codes.FAILED
    run_phase.enter(run_phase.check())
    stop = check(args)
    if stop is not None:
        return stop
    try:
        list_lock.hold(stage.kept_path)
    except Busy:
        say("%s: another run is copying shard %d/%d; wait for it to end" % (stage.path, k, n))
        return exit_codes.FAILED
    run_phase.enter(run_phase.Phase("before shard %d/%d's job started" % (k, n), copies=False))
    if stage.stands():
        stage.keep_records()
    kept = set(old for old, _ in RenameList.read(stage.kept_path, args.prefix).records)
    todo = [e for e in shard_entries(args.src, k, n) if layout.base_of(e) not in kept]
    journal = Journal(args.dst, args.prefix, stage.journal_path)
    journal.begin_run(fresh=False)
    make_pair_folders(args.dst)
    stage.make(args.src, todo)
    stage.set_shares(n)
    started = time.time()
    run_phase.enter(run_phase.JOB)
    with quiet_output(args.quiet):
        end = run_job(stage.src, stage.job_dst, args.prefix, journal if journal.began else None, len(todo))
    journal.close()
    if end.failed:
        end.state.close_list()
    report(stage, end)
    if end.failed and end.stopped_outside_steps():
        end.raise_stop()
    records = stage.records()
    if end.failed:
        if end.signal_stopped():
            stop_signals.mark_reported()
        say(summary_of(end.stop(), (stage.path, len(records))))
        return end.exit_code()
    after_the_job(args, say, records)
    run_phase.enter(run_phase.FINISH)
    finish_durably(args.dst, args.prefix, split_lists_of(args.dst), records)
    say("shard %d/%d: %s; its records join %s once every shard is done" % (
        k, n, copied(end.count(), end.entries(), time.time() - started, args.src, end.copied_bytes()),
        layout.list_path(args.dst, args.prefix)))
    list_lock.let_go(stage.kept_path)       # done: its stage is the join's now
    join_shards(args, say, required=False)
    return exit_codes.DONE


def join_shards(args, say, required=True):
    """Folds the records of every shard of args.prefix in DST into the one
    rename list, once every shard is done; with required, a shard not done
    is a failure, else the join is left to the last one.  A shard done but
    still ending (putting its files on disk) is waited for a while.
    Returns the exit code."""
    folder = Stage(args.dst, args.prefix)
    n = folder.shares()
    if n is None:
        if required:
            say("%s holds no shards: nothing to join" % folder.folder)
            return exit_codes.FAILED
        return exit_codes.DONE
    stages = [Stage(args.dst, args.prefix, k) for k in range(n)]
    not_done = [k + 1 for k, s in enumerate(stages) if not s.stands() or (s.report() or {}).get("failed") is not False]
    deadline = time.time() + ENDING_WAIT
    while True:
        busy = [k + 1 for k, s in enumerate(stages) if list_lock.is_busy(s.kept_path)]
        ending = [k for k in busy if k not in not_done]
        if not_done or not ending or time.time() > deadline:
            break
        time.sleep(0.1)
    if not_done or busy:
        if required:
            say("cannot join the shards of %s: %s" % (folder.folder, "; ".join(
                ["%s not done (%s)" % (counted(len(not_done), "shard"), ", ".join("%d/%d" % (k, n) for k in not_done))]
                * bool(not_done) +
                ["%s still running (%s)" % (counted(len(busy), "shard"), ", ".join("%d/%d" % (k, n) for k in busy))]
                * bool(busy))))
            return exit_codes.FAILED
        say("%d of %d shards are done; the last to finish, or --join-shards, joins them"
            % (n - len(not_done), n))
        return exit_codes.DONE
    path = layout.list_path(args.dst, args.prefix)
    try:
        fd = host_files.open_and_lock(path, host_files.LOCK_OPEN_FLAGS | os.O_CREAT)
    except Busy:
        return exit_codes.DONE if not required else _busy(say, path)
    try:
        if holds_records(fd) and not args.replace_list:
            say("%s holds the records of an earlier run, which the shards' would overwrite: give "
                "--replace-list to join them in its place" % path)
            return exit_codes.FAILED
        if not Stage(args.dst, args.prefix).shares():
            return exit_codes.DONE      # another shard joined them meanwhile
        host_files.truncate(fd)
        journal = Journal(args.dst, args.prefix)
        journal.begin_run(fresh=False)
        for p in leftovers(args.dst):
            remove(p)
            say("%s: removed, temporaries left by a stopped run" % p)
        own = RenameList.of_run(args.dst, args.prefix)
        drawer = NameDrawer(journal, __import__("uuid").uuid1, 0)
        with stop_signals.held():
            carried = fold_stages(args.dst, own, journal, os.listdir(layout.pair_folders(args.src)[0]),
                                  drawer.draw_name, say)
        make_copies_durable(args.dst, carried)
        finish_durably(args.dst, args.prefix, split_lists_of(args.dst))
        journal.settle(recorded_names(args.dst), say)
        say("joined the %d shards: %s in %s" % (n, counted(len(carried), "record"), path))
        return exit_codes.DONE
    finally:
        os.close(fd)


def _busy(say, path):
    say("%s: another run is writing this rename list; wait for it to end" % path)
    return exit_codes.FAILED
