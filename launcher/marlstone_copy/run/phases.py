"""Where a run stands, for the one-line summary of a signal that stops it
outside the job (the job's own stop is summed up at its step): the check,
the hold on the list, a resume's mends and its stage, the job's start and
end, a pass after the job and how far it got, the run's finish, --verify.
The driver enters each phase as the run goes (RunState.enter); a stop
reads the phase's words, whether the run may have copied pairs by then,
and what it made before the job:

    stopped in --update-annotations at annotation 13 of 40: SIGTERM; 40 pairs are recorded in d/rename.txt"""
import os

from marlstone_copy import host


class Phase(object):
    """where: the summary's words for the phase; copies: whether the run
    may have copied or recorded pairs by then; made: what the run made
    before the job, in words, where copies is False."""

    made = "nothing was made"

    def __init__(self, where, copies=True):
        self.where, self.copies = where, copies

    def words(self):
        return self.where


class Counted(Phase):
    """A pass over items, one of noun at a time: how far it got is the item
    in hand.  The pass iterates over the Counted's items()."""

    def __init__(self, where, noun, items):
        Phase.__init__(self, where)
        self.noun, self.list = noun, list(items)
        self.at = 0

    def items(self):
        return _Counting(self)

    def mark(self, at):
        """The item in hand is the at-th."""
        self.at = at

    def words(self):
        if not self.at:
            return self.where
        return "%s at %s %d of %d" % (self.where, self.noun, self.at, len(self.list))


class _Counting(list):
    """The items of a Counted, a list whose iteration marks each item in hand."""

    def __init__(self, counted_pass):
        list.__init__(self, counted_pass.list)
        self.counted_pass = counted_pass

    def __iter__(self):
        for k, item in enumerate(list.__iter__(self)):
            self.counted_pass.at = k + 1
            yield item


def check():
    return Phase("in the check, before the job started", copies=False)


def check_alone():
    return Phase("in the check", copies=False)


class Held(Phase):
    """From the hold on the list at path on, before the job: what was made
    is the list, where it did not stand before (stood) and stands now."""

    def __init__(self, path, stood):
        Phase.__init__(self, "before the job started", copies=False)
        self.path, self.stood = path, stood

    @property
    def made(self):
        if self.stood or not os.path.exists(self.path):
            return "nothing was made"
        return "nothing was copied; %s was made, empty" % host.name_on_disk(self.path)


MENDING = Phase("as --resume mended what the stopped run left, before the job")
STAGING = Phase("as --resume staged the pairs to copy, before the job")
JOB = Phase("as the job started or ended")
FINISH = Phase("after the job, before the closing line")


class Verifying(Phase):
    """--verify, with the records it has verified so far."""

    def __init__(self):
        Phase.__init__(self, "in --verify")
        self.done = self.total = 0

    def words(self):
        return "%s after %d of %d records" % (self.where, self.done, self.total) if self.total else self.where


STARTING = Phase("as it started", copies=False)
