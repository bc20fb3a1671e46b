"""--resume: continues a stopped run into the same destination with the same
prefix.  Before the job: temporaries of killed runs are removed, a stopped
resume's records are carried onto the run's list, a record cut short is cut
off, and resume_mends mends the list and DST's folders.  Then the job copies
the pairs that the list does not record, through a stage, and its records
go onto the run's list: one record per source pair, in the first run's
format.  The run's list is read once, into the RenameList that every step
here changes."""
import os

from marlstone_copy import list_lock
from marlstone_copy.job_run import run_job
from marlstone_copy.own_temporaries import replace_in_place
from marlstone_copy.rename_list import RenameList
from marlstone_copy.resume_mends import Source, drop_broken, mend_orphans
from marlstone_copy.stage import Stage, links_refused, make_pair_folders
from marlstone_copy.stopped_runs import leftovers, remove


class CannotResume(Exception):
    """What keeps this host or this source from being resumed, in words."""


class Resume(object):
    """A resumed run of src into dst under prefix; say(text) gives a line."""

    def __init__(self, src, dst, prefix, say):
        self.src, self.dst, self.prefix, self.say = src, dst, prefix, say
        self.stage = Stage(dst, prefix)
        self.list = None    # the run's RenameList, read when the mends begin
        self.done = 0       # the source pairs already recorded

    def refusal(self):
        """Why this host or source cannot be resumed, before anything is
        made, or None."""
        return links_refused(self.src, self.dst)

    def run(self):
        """Mends, then runs the job in the stage and folds it; the JobEnd,
        or None when there was nothing to copy.  Raises CannotResume."""
        try:
            todo = self._prepare()
            if todo:
                self.stage.make(self.src, todo)
        except EnvironmentError as e:
            raise CannotResume("%s: %s" % (e.filename, e.strerror))
        if not todo:
            return None
        self.say("resuming: %d of %d pairs are recorded in %s; copying %d more"
                 % (self.done, self.done + len(todo), self.list.path, len(todo)))
        end = run_job(self.stage.src, self.stage.job_dst, self.prefix)
        if end.failure is not None:
            end.state.close_list()
        self._fold()
        return end

    def recorded(self):
        """(the run's list, the records it holds)."""
        return self.list.path, len(self.list.records)

    def _prepare(self):
        """Mends what the stopped run left; returns the entries still to copy."""
        make_pair_folders(self.dst)
        for p in leftovers(self.dst):
            remove(p)
            self.say("%s: removed, temporaries left by a stopped run" % p)
        self.list = RenameList.of_run(self.dst, self.prefix)
        folded = self._fold()
        if folded:
            self.say("%d records of a stopped resume carried onto %s" % (folded, self.list.path))
        self.list.cut_tail()
        source = Source(self.src)
        if not os.path.exists(self.list.path):
            open(self.list.path, "ab").close()
        drop_broken(source, self.dst, self.list, self._rewrite, self.say)
        recorded = self.list.olds()
        unrecorded = [b for b in source.bases if b not in recorded]
        recorded.update(old for old, _ in mend_orphans(source, self.dst, self.list, unrecorded, self.say))
        todo = [e for e, b in zip(source.entries, source.bases) if b not in recorded]
        self.done = len(source.entries) - len(todo)
        if not todo:
            self.say("nothing to copy: the %d pairs of %s are recorded in %s" % (self.done, self.src, self.list.path))
        return todo

    def _rewrite(self, data):
        list_lock.let_go_while(self.list.path, lambda: replace_in_place(self.list.path, data))

    def _fold(self):
        """Carries the records of a stopped or finished stage onto the run's
        list (those it does not hold yet) and removes the stage; returns how
        many.  Where the stage holds the pairs themselves, they are moved
        into DST first, and a record is carried only for a pair moved whole
        now: one that a stopped fold had moved is unrecorded in DST, for
        mend_orphans to find."""
        if not self.stage.stands():
            return 0
        self.list.cut_tail()
        have = self.list.olds()
        staged = [r for r in self.stage.records() if r[0] not in have]
        if self.stage.holds_copies():
            given = self.stage.publish()
            for old, new in staged:
                if given.get(new, new) != new:
                    self.say("%s: its new name %s was taken in %s meanwhile; its pair is %s"
                             % (old, new, self.dst, given[new]))
            staged = [(old, given[new]) for old, new in staged if new in given]
        self.list.append(staged)
        self.stage.remove()
        return len(staged)
