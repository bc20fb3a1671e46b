"""The new names a job draws, each journaled before the job can use it:
the job draws its names through uuid.uuid1, which the run's drawer stands
in for while the job runs (journaled_names, the one seam, entered where the
job is started: run/job.py); the launcher draws its own (a pair that a
fold moves under a name drawn again) through the same drawer.  As the job
draws, the drawer puts what the job has copied on disk now and then, a
durable point journaled (DurablePoints), up to which a resume trusts a
copy of its source's size."""
import collections
import contextlib
import os
import time
import uuid

from marlstone_copy import host
from marlstone_copy.formats import layout
from marlstone_copy.formats.journal import FIRST_BATCH, LAST_BATCH


class NameDrawer(object):
    """uuid.uuid1 as the job calls it, with every new name it will make of
    the UUID journaled first: UUIDs are drawn ahead in batches, the names
    among them whose files are free in DST are journaled together, then
    the UUIDs are given out one per call, in the order drawn.  A name that
    turns out taken when the job tries it is the job's to draw again.  A
    batch grows twice as large as the one before, up to LAST_BATCH, but
    never far beyond the names still expected, so that few names drawn
    are left unused."""

    def __init__(self, journal, real_uuid1, expected, before_each=None, points=None):
        self.journal = journal
        self.points = points        # the job's DurablePoints, or None
        self.given = None           # the last name given
        self.real = real_uuid1
        self.expected = expected     # the names still expected
        # Known, the names expected size the first batch; else it starts small.
        self.batch = LAST_BATCH if expected > 0 else FIRST_BATCH
        self.ahead = collections.deque()
        self.before_each = before_each

    def __call__(self, *args, **kwargs):
        if args or kwargs:
            return self.real(*args, **kwargs)
        if self.before_each is not None:
            self.before_each()      # may stop the job here, before its pair makes anything
        if self.points is not None and self.given is not None:
            self.points.now_and_then(self.given)
        if not self.ahead:
            self._draw_ahead()
        self.expected -= 1
        drawn = self.ahead.popleft()
        self.given = layout.new_name_of(self.journal.prefix, drawn)
        return drawn

    def _draw_ahead(self):
        size = max(FIRST_BATCH, min(self.expected + FIRST_BATCH, self.batch))
        drawn = [self.real() for _ in range(size)]
        prefix, dst = self.journal.prefix, self.journal.dst
        names = [layout.new_name_of(prefix, u) for u in drawn]
        self.journal.add_names(n for n in names
                               if not any(os.path.lexists(f.path(dst, n)) for f in layout.PAIR))
        self.ahead.extend(drawn)
        self.batch = min(self.batch * 2, LAST_BATCH)

    def draw_name(self):
        """A new name drawn as the job draws one, journaled first."""
        return layout.new_name_of(self.journal.prefix, self())


# A durable point comes no sooner than this many seconds after the last,
# and no sooner than COST_SHARE times the time the last one took after it:
# the points take at most 1 / COST_SHARE of the job's time.
FIRST_AFTER = 1.0
COST_SHARE = 20


class DurablePoints(object):
    """Now and then, as the job draws the name of its next pair, every copy
    it has made put on disk (host.make_durable: one syncfs of DST's file
    system where the host has it, else an fsync of each copy since the
    last point) and the point journaled: the copies under the names given
    up to the last one are on disk.  taken: the seconds the points took."""

    def __init__(self, journal, clock=time.time):
        self.journal, self.clock = journal, clock
        self.last = clock()
        self.wait = FIRST_AFTER
        self.taken = 0.0
        self.since = []     # the names given since the last point, where the host syncs file by file

    def now_and_then(self, given):
        """given: the last name given, whose pair the job has copied."""
        if not host.syncs_file_systems():
            self.since.append(given)
        now = self.clock()
        if now - self.last < self.wait:
            return
        dst = self.journal.dst
        host.make_durable(layout.pair_folders(dst), [p for n in self.since for p in layout.pair_paths(dst, n)])
        self.journal.mark_durable(given)
        self.since = []
        self.last = self.clock()
        self.taken += self.last - now
        self.wait = max(FIRST_AFTER, COST_SHARE * (self.last - now))


def drawer_of(journal):
    """The launcher's own drawer of names journaled in journal."""
    return NameDrawer(journal, uuid.uuid1, 0)


@contextlib.contextmanager
def journaled_names(journal, expected, before_each=None):
    """While the block runs, the host's uuid.uuid1 is a NameDrawer that
    journals its names; expected: about how many names the block draws;
    before_each(): called before each name, where it may stop the job."""
    real = uuid.uuid1
    drawer = uuid.uuid1 = NameDrawer(journal, real, expected, before_each, DurablePoints(journal))
    try:
        yield drawer
    finally:
        uuid.uuid1 = real
