"""--shard K/N and --join-shards: a dataset shared by many commands (on one
machine or many, through a job engine), each copying one share of it, the
share K of N (1 to N) by the rule that splits a run with --jobs
(run/shares.py's share_of).  A shard's job runs in the stage of that share
in DST, as a --jobs run's share does, with the names it draws journaled in
the stage; a shard run again after a stop keeps the records its stage
holds and copies the rest of its share.  Its records stay in its stage
until every shard is done: then the last one to finish, or --join-shards,
folds them all into the one rename list in the order of the source
listing, removes what stopped shards left, and puts it all on disk."""
import os
import time

from marlstone_copy import host
from marlstone_copy.check.leftovers import leftovers, remove
from marlstone_copy.check.trial_link import links_reach
from marlstone_copy.check.whole_run import check_run, records_refusal, sums_of
from marlstone_copy.check.overwrite import holds_records
from marlstone_copy.check.same_source import AnotherSource, compare
from marlstone_copy.formats import layout, share_report, source_identity
from marlstone_copy.formats.journal import Journal
from marlstone_copy.formats.rename_list import RenameList
from marlstone_copy.formats.split_lists import split_lists_of
from marlstone_copy.formats.stage import Stage
from marlstone_copy.formats.words import counted
from marlstone_copy.outcome import outcome
from marlstone_copy.run import holds, phases, signals, staging
from marlstone_copy.run.dry_run import copying_account, join_account
from marlstone_copy.run.durable import finish_durably, make_copies_durable
from marlstone_copy.run.fold import fold_stages
from marlstone_copy.run.job import quiet_output, run_job
from marlstone_copy.run.names import drawer_of
from marlstone_copy.run.plans import Plan, asks_passes, run_passes
from marlstone_copy.run.share_process import report_of
from marlstone_copy.run.shares import share_of

ENDING_WAIT = 60.0      # seconds a join waits for shards that are done to end


def shard_entries(src, k, n):
    """The entries of SRC/Annotations in shard k of n, in listing order."""
    return [e for e in host.list_folder(layout.pair_folders(src)[0])
            if share_of(layout.base_of(e), n) == k - 1]


def shares_refusal(dst, prefix, n):
    """Why DST's stages of prefix cannot take shards of n, or None."""
    have = Stage(dst, prefix).shares()
    if have is not None and have != n:
        return ("%s holds the shares of a run split %d ways, not %d: give --shard K/%d, or --resume to finish it "
                "in one run" % (Stage(dst, prefix).folder, have, n, have))
    return None


def _kept(options):
    """The source the shards of the prefix began with, kept in their stage folder."""
    return source_identity.read(source_identity.stage_source_path(options.dst, options.prefix))


class Shard(Plan):
    """The shard K of N: the check, the shard's own stage held, its job
    there, its passes over its own records, then the join where it is the
    last to finish."""

    command = "shard"

    def __init__(self, options, say):
        Plan.__init__(self, options, say)
        self.k, self.n = options.shard
        self.stage = Stage(options.dst, options.prefix, self.k - 1)
        self.listing = None     # SRC's, as the shard found it

    def refused(self, why):
        return self.outcome(outcome.REFUSED, refusal="cannot copy shard %d/%d: %s; nothing was made"
                            % (self.k, self.n, why))

    def check(self, run):
        options = self.options
        refused = shares_refusal(options.dst, options.prefix, self.n)
        if refused:
            return self.refused(refused)
        try:
            self.listing = source_identity.Listing.of(options.src)
            self.listing.shards = self.n
            compare(_kept(options), self.listing, options.src, options.dst)
        except AnotherSource as e:
            return self.refused(e)
        except OSError:
            self.listing = None     # the check names what keeps SRC from being listed
        findings = []
        if not options.no_check:
            findings, self.sums = check_run(options)
        refusals = [r for r in [records_refusal(options)] if r]
        return self.checked(findings, refusals)

    def hold(self, run):
        try:
            holds.hold(run, self.stage.kept_path)
        except host.Busy:
            return self.outcome(outcome.REFUSED, refusal="%s: another run is copying shard %d/%d; wait for it to end"
                                % (self.stage.path, self.k, self.n))
        run.enter(phases.Phase("before shard %d/%d's job started" % (self.k, self.n), copies=False))
        if self.listing is not None:
            # The first shard to get here keeps the source for the others.
            options = self.options
            kept = source_identity.write_first(source_identity.stage_source_path(options.dst, options.prefix),
                                               self.listing, self.stage.path)
            try:
                change = compare(kept, self.listing, options.src, options.dst)
            except AnotherSource as e:
                return self.refused(e)
            if change is not None:
                self.say(change.words(options.src))
        if self.stage.stands():
            staging.keep_records(self.stage)
        return None

    def journal(self, run):
        journal = Journal(self.options.dst, self.options.prefix, self.stage.journal_path)
        journal.begin_run(fresh=False)
        return journal

    def copy(self, run, journal):
        options, stage = self.options, self.stage
        kept = set(old for old, _ in RenameList.read(stage.kept_path, options.prefix).records)
        todo = [e for e in shard_entries(options.src, self.k, self.n) if layout.base_of(e) not in kept]
        staging.make_pair_folders(options.dst)
        staging.make(stage, options.src, todo, links_reach(options.src, options.dst))
        stage.set_shares(self.n)
        run.enter(phases.JOB)
        with quiet_output(options.quiet):
            end = run_job(run, stage.src, stage.job_dst, options.prefix, journal if journal.began else None,
                          len(todo), stage=stage)
        journal.close()
        if end.failed:
            end.state.close_list()
            stage.write_report(report_of(end))      # a shard is done only once it has finished: done()
        return end

    passes_after_failure = False

    def account(self):
        account = copying_account(self.options, sums_of(self.options, shard_entries(self.options.src, self.k, self.n)),
                                  1)
        account["shard"] = "%d/%d" % (self.k, self.n)
        return account

    def recorded_after(self, end):
        return self.stage.path, len(self.stage.records())

    def passes(self, run, end):
        if asks_passes(self.options):
            # The split lists carry the records of every shard so far, so
            # that the last to carry leaves them in the source's order.
            every = [r for k in range(self.n) for r in Stage(self.options.dst, self.options.prefix, k).records()]
            run_passes(run, self.options, self.stage.records(), self.say, every)

    def finish(self, run, end):
        finish_durably(self.options.dst, self.options.prefix, split_lists_of(self.options.dst),
                       self.stage.records())

    def settle(self, run, journal, end):
        pass

    def done(self, run, end, seconds):
        join = Join(self.options, self.say, required=False)
        with join.locked():
            # Done, one shard at a time, each counting those done before it:
            # its stage is the join's now.
            self.stage.write_report(report_of(end))
            holds.let_go(run, self.stage.kept_path)
            joined = join.join(run)
        return self.outcome(outcome.SHARD_DONE, shard=(self.k, self.n), pairs=end.count, bytes=self.bytes_of(end),
                            seconds=seconds, list_path=layout.list_path(self.options.dst, self.options.prefix),
                            join=joined)


class Join(Plan):
    """--join-shards, or a shard's join once it is done: the records of
    every shard of the prefix in DST folded into the one rename list, once
    every shard is done; with required, a shard not done is a failure, else
    the join is left to the last one.  A shard done but still ending
    (putting its files on disk) is waited for a while."""

    command = "join-shards"

    def __init__(self, options, say, required=True):
        Plan.__init__(self, options, say)
        self.required = required

    def check_phase(self):
        return phases.Phase("as the shards were joined")

    def account(self):
        return join_account(self.options)

    def copy(self, run, journal):
        with self.locked():
            return self.join(run)

    def locked(self):
        """The lock on the stage folder, which one shard's end or join holds
        at a time (none where the folder does not stand)."""
        folder = Stage(self.options.dst, self.options.prefix).folder
        return host.FolderLock(folder) if os.path.isdir(folder) else _Unlocked()

    def join(self, run):
        """The join's Outcome, under locked()."""
        options = self.options
        folder = Stage(options.dst, options.prefix)
        n = folder.shares()
        if n is None:
            if self.required:
                return self._nothing_to_join(folder)
            return self.outcome(outcome.JOIN_WAITS, 0, folder=folder.folder, quiet=True)
        kept = _kept(options)
        try:
            compare(kept, source_identity.Listing.of(options.src), options.src, options.dst)
        except OSError as e:
            return self.outcome(outcome.REFUSED, refusal="cannot join the shards of %s: %s: %s; nothing was changed"
                                % (folder.folder, e.filename, e.strerror))
        except AnotherSource as e:
            return self.outcome(outcome.REFUSED, refusal="cannot join the shards of %s: %s; nothing was changed"
                                % (folder.folder, e))
        stages = [Stage(options.dst, options.prefix, k) for k in range(n)]
        not_done = [k + 1 for k, s in enumerate(stages)
                    if not s.stands() or share_report.failed(s.report()) is not False]
        deadline = time.time() + ENDING_WAIT
        while True:
            busy = [k + 1 for k, s in enumerate(stages) if holds.is_busy(s.kept_path)]
            ending = [k for k in busy if k not in not_done]
            if not_done or not ending or time.time() > deadline:
                break
            time.sleep(0.1)
        if not_done or busy:
            if self.required:
                return self.outcome(outcome.REFUSED, refusal="cannot join the shards of %s: %s" % (folder.folder, "; ".join(
                    ["%s not done (%s)" % (counted(len(not_done), "shard"), ", ".join("%d/%d" % (k, n) for k in not_done))]
                    * bool(not_done) +
                    ["%s still running (%s)" % (counted(len(busy), "shard"), ", ".join("%d/%d" % (k, n) for k in busy))]
                    * bool(busy))))
            return self.outcome(outcome.JOIN_WAITS, done_shards=n - len(not_done), all_shards=n)
        path = layout.list_path(options.dst, options.prefix)
        try:
            fd = host.open_and_lock(path, host.LOCK_OPEN_FLAGS | os.O_CREAT)
        except host.Busy:
            if not self.required:
                return self.outcome(outcome.JOIN_WAITS, quiet=True)
            return self.outcome(outcome.REFUSED, refusal="%s: another run is writing this rename list; wait for it "
                                "to end" % path)
        try:
            if holds_records(fd) and not options.replace_list:
                return self.outcome(outcome.REFUSED, refusal="%s holds the records of an earlier run, which the "
                                    "shards' would overwrite: give --replace-list to join them in its place" % path)
            if not Stage(options.dst, options.prefix).shares():
                return self.outcome(outcome.JOIN_WAITS, quiet=True)      # another shard joined them meanwhile
            host.truncate(fd)
            if kept is not None:
                # Beside the list from now on, as long as its records are the shards'.
                source_identity.write(source_identity.source_path(options.dst, options.prefix), kept)
            journal = Journal(options.dst, options.prefix)
            journal.begin_run(fresh=False)
            for p in leftovers(options.dst):
                remove(p)
                self.say("%s: removed, temporaries left by a stopped run" % p)
            own = RenameList.of_run(options.dst, options.prefix)
            with signals.held(run):
                carried = fold_stages(options.dst, own, journal, host.list_folder(layout.pair_folders(options.src)[0]),
                                      drawer_of(journal).draw_name, self.say)
            make_copies_durable(options.dst, carried)
            finish_durably(options.dst, options.prefix, split_lists_of(options.dst))
            journal.settle(self.say)
            return self.outcome(outcome.JOINED, all_shards=n, records=len(carried), list_path=path)
        finally:
            os.close(fd)


    def _nothing_to_join(self, folder):
        """No shards stand: joined already where the list holds the records
        of a run of shards, else nothing to join."""
        options = self.options
        kept = source_identity.read(source_identity.source_path(options.dst, options.prefix))
        own = RenameList.of_run(options.dst, options.prefix)
        if kept is not None and kept.shards and own.records:
            try:
                compare(kept, source_identity.Listing.of(options.src), options.src, options.dst)
            except (OSError, AnotherSource) as e:
                return self.outcome(outcome.REFUSED, refusal="cannot join the shards of %s: %s" % (folder.folder, e))
            return self.outcome(outcome.JOINED_ALREADY, all_shards=kept.shards, records=len(own.records),
                                list_path=own.path)
        return self.outcome(outcome.NOTHING_TO_JOIN, folder=folder.folder)


class _Unlocked(object):
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        pass
