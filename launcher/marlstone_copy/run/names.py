"""The new names a job draws, each journaled before the job can use it:
the job draws its names through uuid.uuid1, which the run's drawer stands
in for while the job runs (journaled_names, the one seam, entered where the
job is started: run/job.py); the launcher draws its own (a pair that a
fold moves under a name drawn again) through the same drawer, which draws
time-based UUIDs as the host makes them (run/time_uuids.py).  As the job
draws, what the job has copied is put on disk now and then beside it, a
durable point journaled (DurablePoints), up to which a resume trusts a
copy of its source's size.

A name is journaled where its files are free in DST: looked up as its
batch is drawn, or, where the run listed DST's pair folders once (Draws:
taken_names), against the names that stood there then.  Only a process of
the run itself, or of a run of its prefix that shares DST with it (its
shards), makes a file of the prefix's names there after that, and each
journals its own names before it uses them."""
import collections
import contextlib
import errno
import os
import re
import threading
import time
import uuid

from marlstone_copy import host
from marlstone_copy.formats import layout
from marlstone_copy.formats.journal import FIRST_BATCH, LAST_BATCH
from marlstone_copy.run.time_uuids import uuids_like

# A pair folder of DST is listed for the names taken there where its own
# size (what its entries take, on the file systems that count it so) is at
# most this; a larger one is not, and each name is looked up there instead.
LISTED_AT_MOST = 1 << 18


def taken_names(dst, prefix):
    """The new names of prefix (in lower case) of the files that DST's pair
    folders hold, listed once; None where a folder is too large to list or
    cannot be listed (each name is looked up as it is drawn instead).  Names
    are told apart whatever their case, as a file system that finds names
    whatever their case finds them."""
    pattern = re.compile(layout.new_name_pattern(prefix).pattern, re.I)
    taken = set()
    for f in layout.PAIR:
        folder = os.path.join(dst, f.folder)
        try:
            if os.stat(folder).st_size > LISTED_AT_MOST:
                return None
            entries = host.list_folder(folder)
        except OSError as e:
            if e.errno == errno.ENOENT:
                continue        # nothing stands there yet
            return None
        for entry in entries:
            base, ext = os.path.splitext(entry)
            if ext.lower() == f.ext and pattern.match(base):
                taken.add(base.lower())
    return taken


class Draws(object):
    """How a process's drawer tells its names from others': lane, its lane
    among processes that draw at once (run/time_uuids.py's lanes_of()), and
    taken, the names taken_names() found in DST, or None to look each
    batch's names up in DST."""

    def __init__(self, lane=(0, 1), taken=None):
        self.lane, self.taken = lane, taken


class NameDrawer(object):
    """uuid.uuid1 as the job calls it, with every new name it will make of
    the UUID journaled first: UUIDs are drawn ahead in batches, the names
    among them whose files are free in DST are journaled together, then
    the UUIDs are given out one per call, in the order drawn.  A name that
    turns out taken when the job tries it is the job's to draw again.  A
    batch grows twice as large as the one before, up to LAST_BATCH, but
    never far beyond the names still expected, where they are known, so
    that few names drawn are left unused."""

    def __init__(self, journal, real_uuid1, expected, before_each=None, draws=None, points=None):
        self.journal = journal
        self.points = points        # the job's DurablePoints, or None
        self.given = None           # the last name given
        self.real = real_uuid1      # the host's uuid.uuid1 as it is called, or what stands in for it
        draws = draws or Draws()
        self.draw, self.taken = uuids_like(real_uuid1, draws.lane), draws.taken
        self.known = expected > 0
        self.expected = expected     # the names still expected
        # Known, the names expected size the first batch; else it starts small.
        self.batch = LAST_BATCH if self.known else FIRST_BATCH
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
        size = max(FIRST_BATCH, min(self.expected + FIRST_BATCH, self.batch)) if self.known else self.batch
        draw = self.draw
        drawn = [draw() for _ in range(size)]
        prefix, dst = self.journal.prefix, self.journal.dst
        names = [layout.new_name_of(prefix, u) for u in drawn]
        if self.taken is not None:
            free = [n for n in names if n.lower() not in self.taken]
        else:
            free = [n for n in names if not any(os.path.lexists(f.path(dst, n)) for f in layout.PAIR)]
        self.journal.add_names(free)
        self.ahead.extend(drawn)
        self.batch = min(self.batch * 2, LAST_BATCH)

    def draw_name(self):
        """A new name drawn as the job draws one, journaled first."""
        return layout.new_name_of(self.journal.prefix, self())


# A durable point starts no sooner than FIRST_AFTER seconds after the
# last one ended, and no sooner than COST_SHARE times the time the last one
# took: the syncs, beside the job, keep to a share of the disk's time.
FIRST_AFTER = 2.0
COST_SHARE = 10


class DurablePoints(object):
    """Now and then, in a thread of its own beside the job, every copy the
    job has made is put on disk (host.make_durable: one syncfs of DST's
    file system where the host has it, else an fsync of each copy since
    the last point); the job's thread journals the point as it draws its
    next name: the copies under the names given up to that one are on
    disk.  The job never waits on a sync, only on the journal's line.
    The host's sync call leaves the interpreter's lock to the job; the
    thread imports nothing, since the job runs inside an import, whose
    lock an import of the thread would wait on: what it calls is made
    ready here."""

    def __init__(self, journal, clock=time.time):
        self.journal, self.clock = journal, clock
        self.whole = host.syncs_file_systems()
        self.copied = []        # the names whose pairs the job has copied, in order
        self.covered = None     # the last of them a finished point covers
        self.marked = None      # the last one journaled
        self._thread, self._ending = None, threading.Event()

    def now_and_then(self, given):
        """given: the last name given, whose pair the job has copied."""
        self.copied.append(given)
        if self._thread is None:
            self._thread = threading.Thread(target=self._syncs)
            self._thread.start()
        covered = self.covered
        if covered is not None and covered != self.marked:
            self.journal.mark_durable(covered)
            self.marked = covered

    def end(self):
        """The job has ended: no more points, the one under way finished
        (a thread left running as the interpreter ends would find its
        modules gone)."""
        self._ending.set()
        if self._thread is not None:
            try:
                self._thread.join()
            except RuntimeError:
                # A stop came as it started: it never ran, or ends by itself
                # at its next wait, the end set; the stop is the job's.
                pass

    def _syncs(self):
        dst, wait, synced = self.journal.dst, FIRST_AFTER, 0
        while not self._ending.wait(wait):
            count = len(self.copied)
            if count == synced:
                continue
            started = self.clock()
            files = [] if self.whole else \
                [p for n in self.copied[synced:count] for p in layout.pair_paths(dst, n)]
            try:
                host.make_durable(layout.pair_folders(dst), files)
            except EnvironmentError:
                return      # no point then: a resume compares those copies byte for byte
            self.covered, synced = self.copied[count - 1], count
            wait = max(FIRST_AFTER, COST_SHARE * (self.clock() - started))


def drawer_of(journal):
    """The launcher's own drawer of names journaled in journal."""
    return NameDrawer(journal, uuid.uuid1, 0)


@contextlib.contextmanager
def journaled_names(journal, expected, before_each=None, draws=None):
    """While the block runs, the host's uuid.uuid1 is a NameDrawer that
    journals its names; expected: about how many names the block draws;
    before_each(): called before each name, where it may stop the job;
    draws: the process's Draws."""
    real = uuid.uuid1
    points = DurablePoints(journal)
    drawer = uuid.uuid1 = NameDrawer(journal, real, expected, before_each, draws, points)
    try:
        yield drawer
    finally:
        uuid.uuid1 = real
        points.end()
