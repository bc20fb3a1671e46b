"""--resume: continues a stopped run into the same destination with the same
prefix.  Before the job, in this order: the run's list is read (strictly:
a line that is no record stops the resume, as does a list of no records
where DST holds another prefix's); the recorded copies are judged against
SRC's pairs (a copy that differs stops it); the temporaries of killed runs
are removed; a stopped resume's records are carried onto the run's list; a
record cut short is cut off; resume_mends drops damaged pairs and records
or removes what the run journal ties to a stopped run.  Then the job copies
the pairs that the list does not record, through a stage, and its records
go onto the run's list: one record per source pair, in the first run's
format.  Copies are on disk before the records that name them.  The run's
list is read once, into the RenameList that every step here changes."""
import os
import uuid

from marlstone_copy import layout, list_lock, run_phase, stop_signals
from marlstone_copy.durable_finish import make_copies_durable
from marlstone_copy.job_run import run_job
from marlstone_copy.messages import counted
from marlstone_copy.own_temporaries import replace_in_place
from marlstone_copy.rename_list import RenameList, lists_in
from marlstone_copy.resume_mends import CopiesDiffer, Source, drop_damaged, judge_records, mend_orphans
from marlstone_copy.run_journal import Journal, NameDrawer
from marlstone_copy.share_run import ShareRun
from marlstone_copy.split_lists import drop_names
from marlstone_copy.stage import Stage, make_pair_folders, stages_of
from marlstone_copy.stage_fold import fold_stages
from marlstone_copy.stopped_runs import leftovers, remove


class CannotResume(Exception):
    """What keeps this host or this source from being resumed, in words."""


class Resume(object):
    """A resumed run of src into dst under prefix; say(text) gives a line."""

    def __init__(self, src, dst, prefix, say):
        self.src, self.dst, self.prefix, self.say = src, dst, prefix, say
        self.stage = Stage(dst, prefix)
        self.journal = Journal(dst, prefix)
        self.list = None    # the run's RenameList, read when the mends begin
        self.done = 0       # the source pairs already recorded

    def run(self, jobs=1):
        """Mends, then runs the job in the stage and folds it (with jobs
        processes: the shares' jobs in theirs, share_run); the JobEnd or
        ShareEnd, or None when there was nothing to copy.  Raises
        CannotResume."""
        try:
            todo = self._prepare()
            run_phase.enter(run_phase.STAGING)
            if todo and jobs == 1:
                self.stage.make(self.src, todo)
        except EnvironmentError as e:
            raise CannotResume("%s: %s" % (e.filename, e.strerror))
        except CopiesDiffer as e:
            raise CannotResume("%s; no copy was removed" % e)
        if not todo:
            return None
        self.say("resuming: %d of %d pairs are recorded in %s; copying %d more"
                 % (self.done, self.done + len(todo), self.list.path, len(todo)))
        run_phase.enter(run_phase.JOB)
        if jobs > 1:
            return ShareRun(self.src, self.dst, self.prefix, jobs, self.list, self.journal, self.drawer.draw_name,
                            self.say, quiet=False).run(todo)
        try:
            end = run_job(self.stage.src, self.stage.job_dst, self.prefix, self.journal, len(todo))
            if end.failure is not None:
                end.state.close_list()
        finally:
            self._fold(todo)    # whatever stopped the job: its records carried, the stage gone
        return end

    def recorded(self):
        """(the run's list, the records it holds)."""
        return self.list.path, len(self.list.records)

    def _read_list(self):
        """The run's list, read strictly; raises CannotResume, with nothing
        changed, for a list that cannot be this run's."""
        own = RenameList.of_run(self.dst, self.prefix)
        running = [s for s in stages_of(self.dst, self.prefix) if s.share is not None and list_lock.is_busy(s.kept_path)]
        if running:
            raise CannotResume("%s: a shard of this run is still copying (%s); wait for the shards to end; "
                               "nothing was changed" % (running[0].folder, ", ".join(s.path for s in running)))
        if own.problems:
            raise CannotResume("%s: %s; no line of the list is taken for a record it is not, so "
                               "nothing was changed: mend the list or restore it"
                               % (own.path, "; ".join(own.problem_lines())))
        if not own.records and not stages_of(self.dst, self.prefix):
            others = []
            for prefix, path in sorted(lists_in(self.dst).items()):
                records = RenameList.read(path, prefix).records
                if prefix != self.prefix and records:
                    others.append("%s (%s)" % (path, counted(len(records), "record")))
            if others:
                raise CannotResume("%s holds no records, and %s does: give the prefix of the run to "
                                   "resume (--prefix); nothing was changed" % (own.path, ", ".join(others)))
        return own

    def _prepare(self):
        """Mends what the stopped run left; returns the entries still to copy."""
        self.list = self._read_list()
        source = Source(self.src)
        byte_for_byte = self.journal.after_a_reboot()
        # Judged before anything changes, so that a copy that differs stops
        # the resume with DST as it was.
        judged = judge_records(source, self.dst, self.list.records, self.list.path, byte_for_byte)
        self.journal.begin_run(fresh=False)
        self.drawer = NameDrawer(self.journal, uuid.uuid1, 0)
        make_pair_folders(self.dst)
        for p in leftovers(self.dst):
            remove(p)
            self.say("%s: removed, temporaries left by a stopped run" % p)
        folded = self._fold(source.entries)
        if folded:
            self.say("%s of a stopped resume carried onto %s" % (counted(len(folded), "record"), self.list.path))
            more = judge_records(source, self.dst, folded, self.list.path, byte_for_byte)
            judged = [a + b for a, b in zip(judged, more)]
        self.list.cut_tail()
        if not os.path.exists(self.list.path):
            open(self.list.path, "ab").close()
        kept, damaged, gone = judged
        dropped = drop_damaged(self.dst, self.list, kept, damaged, self._rewrite, self.say)
        for path in drop_names(self.dst, dropped):
            self.say("%s: the names of the copies dropped are left out" % path)
        for old in gone:
            self.say("%s: no longer in %s; its copy and record stay" % (old, layout.pair_folders(self.src)[0]))
        recorded = self.list.olds()
        unrecorded = [b for b in source.bases if b not in recorded]
        added = mend_orphans(source, self.dst, self.list, self.journal, unrecorded, self.say)
        self._record(added)
        for base, new in added:
            self.say("%s: recorded, a whole copy of %s that a stopped run had not recorded"
                     % (layout.XML.path(self.dst, new), base))
        recorded.update(old for old, _ in added)
        todo = [e for e, b in zip(source.entries, source.bases) if b not in recorded]
        self.done = len(source.entries) - len(todo)
        if not todo:
            self.say("nothing to copy: the %d pairs of %s are recorded in %s" % (self.done, self.src, self.list.path))
        return todo

    def _record(self, records):
        """Appends records to the run's list, their copies on disk first."""
        if records:
            make_copies_durable(self.dst, records)
        self.list.append(records)

    def _rewrite(self, data):
        list_lock.let_go_while(self.list.path, lambda: replace_in_place(self.list.path, data))

    def _fold(self, entries):
        """Folds the stopped or finished stages of the run (stage_fold), in
        the order of entries; returns the records carried.  A signal waits
        for the fold's end."""
        with stop_signals.held():
            return fold_stages(self.dst, self.list, self.journal, entries, self.drawer.draw_name, self.say)
