"""--shard K/N and --join-shards: a dataset shared by many commands (on one
machine or many, through a job engine), each copying one share of it, the
share K of N (1 to N) by the rule that splits a run with --jobs
(run/shares.py's share_of).  A shard's job runs in the stage of that share
in DST, as a --jobs run's share does, with the names it draws journaled in
the stage; a shard run again after a stop keeps the records its stage
holds and copies the rest of its share.  Its records stay in its stage
until every shard is done: then the last one to finish, or --join-shards,
folds them all into the one rename list in the order of the source
listing, removes what stopped shards left, and puts it all on disk.

The shards may run on many machines that share DST through a network
file system, which may keep locks per client: every decision they race
on is a claim (formats/claims.py), a name made for exactly one of them,
in the stage folder.  Each share is claimed by the run copying it, and
the join by the one run that joins.  A join stopped at any moment is
finished by the next: the list is never cut, records it holds already
are skipped, and a share's stage goes only once its records are in the
list on disk."""
import os
import time
import uuid

from marlstone_copy import host
from marlstone_copy.check.leftovers import leftovers, remove
from marlstone_copy.check.whole_run import check_run, records_refusal, sums_of
from marlstone_copy.check.overwrite import holds_records
from marlstone_copy.check.same_source import AnotherSource, compare
from marlstone_copy.formats import claims, layout, share_report, source_identity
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
from marlstone_copy.run.listing import handed_listing
from marlstone_copy.run.names import Draws, NameDrawer, drawer_of
from marlstone_copy.run.plans import Plan, asks_passes, run_passes
from marlstone_copy.run.share_process import report_of
from marlstone_copy.run.shares import share_of
from marlstone_copy.run.time_uuids import lanes_of

ENDING_WAIT = 60.0      # seconds --join-shards waits for shards that are done to end
# How often a claim is tried again where it went between the try and the
# read of its holder, or stood half made.
CLAIM_TRIES = 20
CLAIM_PAUSE = 0.05
# How often a shard that let go of the join claim, finding a shard not
# done, tries it again where every shard became done meanwhile.
JOIN_TRIES = 10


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


def claim(path, take_over=False):
    """Makes the claim at path for this process: (True, None) where it holds
    it now, else (False, the Holder that does, or None for one still being
    made).  A holder known gone (this machine's, and ended) is taken over;
    one on another machine only with take_over (a machine known to be
    gone)."""
    holder = None
    for _ in range(CLAIM_TRIES):
        if claims.make(path):
            return True, None
        stands, holder = claims.holder_of(path)
        if not stands:
            continue                # let go meanwhile: tried again
        if holder is None:
            time.sleep(CLAIM_PAUSE)
            continue
        if holder == claims.Holder.this_process():
            return True, None
        if not (holder.gone() or take_over):
            return False, holder
        if claims.take_over(path, holder):
            return True, None
    return False, holder


def held_by_words(holder):
    """Who holds a claim, in words."""
    if holder is None:
        return "another run, which is making its claim"
    if holder.on_this_machine():
        return "pid %d on this machine" % holder.pid
    return "pid %d on %s" % (holder.pid, holder.machine)


def lives(path):
    """Whether the claim at path stands with a holder not known gone."""
    try:
        stands, holder = claims.holder_of(path)
    except EnvironmentError:
        return False
    return stands and (holder is None or not holder.gone())


def joined_list(options, n):
    """Whether DST's rename list holds records of the join of a run of n
    shards of this source: the source kept beside the list is theirs."""
    beside = source_identity.read(source_identity.source_path(options.dst, options.prefix))
    if beside is None or beside.shards != n:
        return False
    return bool(RenameList.of_run(options.dst, options.prefix).records)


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
        joined = self.listing is not None and joined_list(options, self.n)
        if joined and Stage(options.dst, options.prefix).shares() is None and not findings:
            # Joined already (this shard was run again after its join
            # ended, a kill having hidden that from its engine).
            return Join(options, self.say)._nothing_to_join(Stage(options.dst, options.prefix))
        # A list that a stopped join began holds the shards' records: the
        # next join goes on with it.
        refusals = [r for r in [None if joined else records_refusal(options)] if r]
        return self.checked(findings, refusals)

    def hold(self, run):
        options = self.options
        self.stage.make_folder()
        got, holder = claim(self.stage.claim_path, getattr(options, "take_over_shard", False))
        if not got:
            if holder is not None and not holder.on_this_machine():
                return self.outcome(outcome.REFUSED, refusal=(
                    "%s: shard %d/%d is being copied by %s; wait for it to end, or, where %s is known to be gone, "
                    "give --take-over-shard" % (self.stage.path, self.k, self.n, held_by_words(holder),
                                                holder.machine)))
            return self.outcome(outcome.REFUSED, refusal="%s: shard %d/%d is being copied by %s; wait for it to end"
                                % (self.stage.path, self.k, self.n, held_by_words(holder)))
        self.claimed = True
        try:
            # Beside the claim, the hold that other runs on this machine
            # look for (a resume finds a shard running so).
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
        return None

    def release(self, run):
        if getattr(self, "claimed", False):
            self.claimed = False
            claims.let_go(self.stage.claim_path)

    def journal(self, run):
        journal = Journal(self.options.dst, self.options.prefix, self.stage.journal_path)
        journal.begin_run(fresh=False)
        return journal

    def copy(self, run, journal):
        options, stage = self.options, self.stage
        lane = Draws(lanes_of(self.k - 1, self.n))
        # A name drawn again as a pair is moved into DST keeps to the lane too.
        draw = NameDrawer(journal, uuid.uuid1, 0, draws=lane).draw_name
        # What an earlier job of the share left: its pairs in DST, its
        # records kept.
        staging.keep_records(stage, draw)
        kept = set(old for old, _ in RenameList.read(stage.kept_path, options.prefix).records)
        if joined_list(options, self.n):
            # A join that stopped part-way carried some shards' records and
            # removed their stages: those pairs are copied already.
            kept.update(RenameList.of_run(options.dst, options.prefix).olds())
        todo = [e for e in shard_entries(options.src, self.k, self.n) if layout.base_of(e) not in kept]
        staging.make_pair_folders(options.dst)
        # The job copies from SRC itself, handed the share's entries as
        # its listing: no links to SRC, which a client of a network file
        # system may not follow.  Its folders lead into DST's where this
        # client follows such a link, else are the stage's own, whose pairs
        # are moved into DST as it ends.
        staging.make_destination(stage)
        stage.set_shares(self.n)
        run.enter(phases.JOB)
        with quiet_output(options.quiet):
            with handed_listing(options.src, todo):
                # Its own lane of the time-based names, as a share of
                # --jobs has: shards started together on many machines
                # draw at the same moments, and no shard's name may be
                # another's, since a pair found in DST under the name its
                # record gives is taken for the one this shard moved there.
                end = run_job(run, options.src, stage.job_dst, options.prefix, journal if journal.began else None,
                              len(todo), draws=lane)
        journal.close()
        if end.failed:
            end.state.close_list()
        with signals.held(run):
            staging.keep_records(stage, draw)
        if end.failed:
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
        # Done: the report first, then the share let go, then the join
        # tried, so that of the shards that end together the last to let
        # go finds every other done, or finds the join claimed by one that
        # looks again once it lets go.
        self.stage.write_report(report_of(end))
        holds.let_go(run, self.stage.kept_path)
        self.release(run)
        joined = Join(self.options, self.say, required=False).claimed(run)
        kind = outcome.SHARD_DONE if joined.exit_code == 0 else outcome.SHARD_JOIN_FAILED
        return self.outcome(kind, shard=(self.k, self.n), pairs=end.count, bytes=self.bytes_of(end),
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
        return self.claimed(run)

    def claimed(self, run):
        """The join's Outcome, made under the join claim: exactly one run
        joins.  A shard that finds it held by another ends saying which
        one joins; --join-shards is refused.  Where this run let go of it
        with a shard not done, and every shard is done now (one ended
        meanwhile and found the claim held), it is tried again."""
        options = self.options
        folder = Stage(options.dst, options.prefix)
        for _ in range(JOIN_TRIES):
            if not os.path.isdir(folder.folder):
                return self.join(run)
            try:
                got, holder = claim(folder.join_claim_path, getattr(options, "take_over_shard", False))
            except OSError as e:
                if not os.path.isdir(folder.folder):
                    continue        # joined and removed meanwhile
                return self.outcome(outcome.REFUSED, refusal="cannot join the shards of %s: %s: %s"
                                    % (folder.folder, e.filename, e.strerror))
            if not got:
                if self.required:
                    advice = "wait for it to end"
                    if holder is not None and not holder.on_this_machine():
                        advice += ", or, where %s is known to be gone, give --take-over-shard" % holder.machine
                    return self.outcome(outcome.REFUSED, refusal="cannot join the shards of %s: %s is joining them; %s"
                                        % (folder.folder, held_by_words(holder), advice))
                return self.outcome(outcome.JOINED_ELSEWHERE, joiner=held_by_words(holder))
            try:
                ended = self.join(run)
            finally:
                if os.path.isdir(folder.folder):
                    claims.let_go(folder.join_claim_path)
            if ended.kind != outcome.JOIN_WAITS or self.required or not self._all_done(folder):
                return ended
        return ended

    def _all_done(self, folder):
        n = folder.shares()
        return n is not None and all(
            share_report.failed(s.report()) is False and not lives(s.claim_path)
            for s in (Stage(self.options.dst, self.options.prefix, k) for k in range(n)))

    def join(self, run):
        """The join's Outcome, under the join claim."""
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
        deadline = time.time() + (ENDING_WAIT if self.required else 0)
        while True:
            busy = [k + 1 for k, s in enumerate(stages) if lives(s.claim_path)]
            ending = [k for k in busy if k not in not_done]
            if not_done or not ending or time.time() >= deadline:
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
            # A list whose records a stopped join of these shards began is
            # gone on with, never cut: its records are skipped as the
            # stages are folded.
            going_on = joined_list(options, n)
            if holds_records(fd) and not going_on:
                if not options.replace_list:
                    return self.outcome(outcome.REFUSED, refusal="%s holds the records of an earlier run, which the "
                                        "shards' would overwrite: give --replace-list to join them in its place"
                                        % path)
                host.truncate(fd)
            if kept is not None and not going_on:
                # Beside the list from now on, as long as its records are the shards'.
                source_identity.write(source_identity.source_path(options.dst, options.prefix), kept)
            journal = Journal(options.dst, options.prefix)
            journal.begin_run(fresh=False)
            for p in leftovers(options.dst):
                try:
                    remove(p)
                except OSError as e:
                    if os.path.lexists(p):
                        raise
                    continue        # a listing a while old: gone already
                self.say("%s: removed, temporaries left by a stopped run" % p)
            own = RenameList.of_run(options.dst, options.prefix)
            with signals.held(run):
                carried = fold_stages(options.dst, own, journal, host.list_folder(layout.pair_folders(options.src)[0]),
                                      drawer_of(journal).draw_name, self.say, found=stages)
                make_copies_durable(options.dst, carried)
                finish_durably(options.dst, options.prefix, split_lists_of(options.dst))
                journal.settle(self.say)
                staging.remove_shards_folder(folder, lambda: claims.let_go(folder.join_claim_path))
            return self.outcome(outcome.JOINED, all_shards=n, records=len(carried), list_path=path)
        except EnvironmentError as e:
            return self.outcome(outcome.REFUSED, refusal="cannot join the shards of %s: %s: %s; run --join-shards "
                                "again to finish it" % (folder.folder, e.filename, e.strerror))
        finally:
            os.close(fd)


    def _nothing_to_join(self, folder):
        """No shards stand: joined already where the list holds the records
        of a run of shards, else nothing to join."""
        options = self.options
        kept = source_identity.read(source_identity.source_path(options.dst, options.prefix))
        own = RenameList.of_run(options.dst, options.prefix)
        if os.path.isdir(folder.folder) and (not lives(folder.join_claim_path) or
                                             claims.holder_of(folder.join_claim_path)[1] == claims.Holder.this_process()):
            # What a join stopped as it removed its stage folder left.
            staging.remove_shards_folder(folder, lambda: host.remove_file(folder.join_claim_path)
                                         if os.path.lexists(folder.join_claim_path) else None)
        if kept is not None and kept.shards and own.records:
            try:
                compare(kept, source_identity.Listing.of(options.src), options.src, options.dst)
            except (OSError, AnotherSource) as e:
                return self.outcome(outcome.REFUSED, refusal="cannot join the shards of %s: %s" % (folder.folder, e))
            return self.outcome(outcome.JOINED_ALREADY, all_shards=kept.shards, records=len(own.records),
                                list_path=own.path)
        return self.outcome(outcome.NOTHING_TO_JOIN, folder=folder.folder)

