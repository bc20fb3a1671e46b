"""--resume: continues a stopped run into the same destination with the same
prefix.  What it mends is decided first, before anything changes (decide:
the Mends), then done (apply), so that --dry-run can show it and a copy
that differs stops the resume with DST as it was: the run's list is read
(strictly: a line that is no record stops the resume, as does a list of no
records where DST holds another prefix's); the recorded copies, and those
that a stopped resume's stage would carry onto the list, are judged
against SRC's pairs; the temporaries of killed runs are removed; the
stopped stage's records are carried onto the run's list; a record cut
short is cut off; damaged pairs are dropped and the copies that the run
journal ties to a stopped run are recorded or removed (run/mends.py).
Then the job copies the pairs that the list does not record, through a
stage, and its records go onto the run's list: one record per source
pair, in the first run's format.  Copies are on disk before the records
that name them.  The run's list is read once, into the RenameList that
every step here changes."""
import os

from marlstone_copy.check.leftovers import leftovers, remove
from marlstone_copy.check.same_source import AnotherSource, compare
from marlstone_copy.formats import layout
from marlstone_copy.formats.journal import Journal
from marlstone_copy.formats import source_identity
from marlstone_copy.formats.rename_list import RenameList, in_listing_order, lists_in, read_as
from marlstone_copy.formats.stage import Stage, stages_of
from marlstone_copy.formats.temporaries import replace_in_place
from marlstone_copy.formats.words import counted
from marlstone_copy.passes.splits import rename_names
from marlstone_copy.run import holds, signals, staging
from marlstone_copy.run.durable import make_copies_durable
from marlstone_copy.run.fold import fold_stages
from marlstone_copy.run.mends import (CopiesDiffer, Source, drop_damaged, judge_orphans, judge_records,
                                      mend_orphans, RECORD)
from marlstone_copy.run.names import drawer_of


SHOWN_PROBLEMS = 5      # the lines that are no record a refusal names


class CannotResume(Exception):
    """What keeps this host or this source from being resumed, in words."""


class Mends(object):
    """What a resume will do before its job: leftovers (the temporaries of
    killed runs it removes), folded (the records a stopped stage carries
    onto the list), tail (a record cut short it cuts off), kept and damaged
    (the records it keeps, and those whose copies it drops to copy them
    again), gone (old names recorded that SRC no longer has), orphans
    (run/mends.py's Orphan: copies no list records, recorded, removed or
    left), todo (the entries still to copy) and done (the pairs already
    recorded)."""

    def __init__(self, rename_list, source):
        self.list, self.source = rename_list, source
        self.leftovers, self.folded, self.tail = [], [], ""
        self.kept, self.damaged, self.gone, self.orphans = [], [], [], []
        self.todo, self.done = [], 0

    def recorded(self):
        return [o for o in self.orphans if o.action == RECORD]


def read_list(dst, prefix):
    """The run's list, read strictly; raises CannotResume, with nothing
    changed, for a list that cannot be this run's."""
    own = RenameList.of_run(dst, prefix)
    running = [s for s in stages_of(dst, prefix) if s.share is not None and holds.is_busy(s.kept_path)]
    if running:
        raise CannotResume("%s: a shard of this run is still copying (%s); wait for the shards to end; "
                           "nothing was changed" % (running[0].folder, ", ".join(s.path for s in running)))
    if own.problems:
        lines = own.problem_lines()
        more = " and %d more lines that are no record" % (len(lines) - SHOWN_PROBLEMS) \
            if len(lines) > SHOWN_PROBLEMS else ""
        raise CannotResume("%s: %s%s; no line of the list is taken for a record it is not, so "
                           "nothing was changed: mend the list or restore it"
                           % (own.path, "; ".join(lines[:SHOWN_PROBLEMS]), more))
    if not own.records and not stages_of(dst, prefix):
        others = []
        for other, path in sorted(lists_in(dst).items()):
            records = RenameList.read(path, other).records
            if other != prefix and records:
                others.append("%s (%s)" % (path, counted(len(records), "record")))
        if others:
            raise CannotResume("%s holds no records, and %s does: give the prefix of the run to "
                               "resume (--prefix); nothing was changed" % (own.path, ", ".join(others)))
    return own


def _stage_records(dst, rename_list, entries):
    """[(the records a stopped stage of the run would carry onto its list,
    in listing order; where their copies stand)]."""
    have = rename_list.olds()
    carried = []
    for stage in stages_of(dst, rename_list.prefix):
        where = stage.job_dst if stage.holds_copies() else dst
        carried += [(r, where) for r in read_as(stage.records(), [layout.base_of(e) for e in entries])[0]
                    if r[0] not in have]
    order = in_listing_order([r for r, _ in carried], entries)
    at = dict((r, where) for r, where in carried)
    return [(r, at[r]) for r in order]


def _failing(call):
    """call(), its refusals as CannotResume."""
    try:
        return call()
    except EnvironmentError as e:
        raise CannotResume("%s: %s" % (e.filename, e.strerror))
    except CopiesDiffer as e:
        raise CannotResume("%s; no copy was removed" % e)
    except AnotherSource as e:
        raise CannotResume("%s; nothing was changed" % e)


def decide(src, dst, prefix):
    """The Mends of the resume of src into dst with prefix, read from what
    stands, nothing changed; raises CannotResume."""
    return _failing(lambda: _decide(src, dst, prefix))


def _decide(src, dst, prefix):
    rename_list = read_list(dst, prefix)
    source = Source(src)
    mends = Mends(rename_list, source)
    mends.listing = source_identity.Listing.of(src, source.entries)
    mends.change = compare(source_identity.kept(dst, prefix), mends.listing, src, dst)
    rename_list.records, unclear = read_as(rename_list.records, source.bases)
    if unclear:
        raise CannotResume("%s: the records of %s cannot be told from those of the names of %s that end in "
                           "spaces, which a record pads alike; nothing was changed"
                           % (rename_list.path, ", ".join(sorted(set(unclear))), src))
    journal = Journal(dst, prefix)
    after_a_reboot, journaled, durable = journal.after_a_reboot(), journal.names(), journal.durable()

    def byte_for_byte(new):
        # A name no journal holds is a run's that ended done, all on disk.
        return after_a_reboot or (new in journaled and new not in durable)
    kept, damaged, gone = judge_records(source, dst, rename_list.records, rename_list.path, byte_for_byte)
    folded = _stage_records(dst, rename_list, source.entries)
    for where in set(w for _, w in folded):
        more = judge_records(source, where, [r for r, w in folded if w == where], rename_list.path, byte_for_byte)
        kept, damaged, gone = kept + more[0], damaged + more[1], gone + more[2]
    mends.leftovers = leftovers(dst)
    mends.folded = [r for r, _ in folded]
    mends.tail = rename_list.tail
    mends.kept, mends.damaged, mends.gone = kept, damaged, gone
    recorded = set(old for old, _ in kept)
    unrecorded = [b for b in source.bases if b not in recorded]
    mends.orphans = judge_orphans(source, dst, prefix, [new for _, new in kept + damaged], journal, unrecorded)
    recorded.update(o.base for o in mends.recorded())
    mends.todo = [e for e, b in zip(source.entries, source.bases) if b not in recorded]
    mends.done = len(source.entries) - len(mends.todo)
    return mends


class Resume(object):
    """A resumed run of src into dst under prefix, for the run whose state
    is run; say(text) gives a line."""

    def __init__(self, run, src, dst, prefix, say):
        self.run_state = run
        self.src, self.dst, self.prefix, self.say = src, dst, prefix, say
        self.stage = Stage(dst, prefix)
        self.journal = Journal(dst, prefix)
        self.list = None    # the run's RenameList, read as the mends are decided
        self.done = 0       # the source pairs already recorded
        self.drawer = None

    def apply(self, mends):
        """Does what the mends decided; returns the entries still to copy.
        Raises CannotResume."""
        return _failing(lambda: self._apply(mends))

    def _apply(self, mends):
        self.list, source = mends.list, mends.source
        self.journal.begin_run(fresh=False)
        self.drawer = drawer_of(self.journal)
        staging.make_pair_folders(self.dst)
        for p in mends.leftovers:
            remove(p)
            self.say("%s: removed, temporaries left by a stopped run" % p)
        folded = self.fold(source.entries)
        if folded:
            self.say("%s of a stopped resume carried onto %s" % (counted(len(folded), "record"), self.list.path))
        if folded != mends.folded:
            # The fold moved a pair under a name drawn again: decided anew,
            # on the list as it now stands.
            mends = _decide(self.src, self.dst, self.prefix)
            self.list, source = mends.list, mends.source
        self.list.cut_tail()
        if not os.path.exists(self.list.path):
            open(self.list.path, "ab").close()
        if mends.change is not None:
            self.say(mends.change.words(self.src))
        kept = source_identity.source_path(self.dst, self.prefix)
        if mends.change is not None or source_identity.read(kept) is None:
            # From now on the run copies SRC as it stands.
            source_identity.write(kept, mends.listing)
        # Which pair each dropped copy was, kept first: DST's split lists go
        # on naming it until its copy made again takes its place there.
        self.journal.add_redone(mends.damaged)
        drop_damaged(self.dst, self.list, mends.kept, mends.damaged, self._rewrite, self.say)
        self.carry_redone()
        for old in mends.gone:
            self.say("%s: no longer in %s; its copy and record stay" % (old, layout.pair_folders(self.src)[0]))
        added = mend_orphans(mends.orphans, self.say)
        self._record(added)
        for base, new in added:
            self.say("%s: %s" % (layout.XML.path(self.dst, new), RECORD % base))
        self.done = mends.done
        if not mends.todo:
            self.say("nothing to copy: the %d pairs of %s are recorded in %s" % (self.done, self.src, self.list.path))
        return mends.todo

    def carry_redone(self):
        """Puts the names of the copies that resumes dropped, in DST's split
        lists, as the names of the copies made again, once the list
        records those."""
        now = dict(self.list.records)
        new_of = dict((gone, now[old]) for old, gone in self.journal.redone() if now.get(old, gone) != gone)
        for path in rename_names(self.dst, new_of):
            self.say("%s: the copies made again are named in place of those dropped" % path)

    def list_path(self):
        return layout.list_path(self.dst, self.prefix)

    def recorded(self):
        """(the run's list, the records it holds)."""
        return self.list.path, len(self.list.records)

    def _record(self, records):
        """Appends records to the run's list, their copies on disk first."""
        if records:
            make_copies_durable(self.dst, records)
        self.list.append(records)

    def _rewrite(self, data):
        holds.let_go_while(self.run_state, self.list.path, lambda: replace_in_place(self.list.path, data))

    def fold(self, entries):
        """Folds the stopped or finished stages of the run (run/fold.py), in
        the order of entries; returns the records carried.  A signal waits
        for the fold's end."""
        with signals.held(self.run_state):
            return fold_stages(self.dst, self.list, self.journal, entries, self.drawer.draw_name, self.say)
