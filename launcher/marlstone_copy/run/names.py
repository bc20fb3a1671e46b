"""The new names a job draws, each journaled before the job can use it:
the job draws its names through uuid.uuid1, which the run's drawer stands
in for while the job runs (journaled_names, the one seam, entered where the
job is started: run/job.py); the launcher draws its own (a pair that a
fold moves under a name drawn again) through the same drawer.

The drawer draws the host's own time-based UUIDs (TimeUUIDs) with the node
and a clock sequence given, so that the host makes them itself: given
none, the host's uuid1 asks libuuid, which tries the uuidd daemon first, a
socket, a failed connect and a close for every name where none runs."""
import collections
import contextlib
import os
import time
import uuid

from marlstone_copy.formats import layout
from marlstone_copy.formats.journal import FIRST_BATCH, LAST_BATCH

# The 100-ns steps from the start of the UUIDs' calendar (1582-10-15) to
# the Unix epoch.
UUID_EPOCH = 0x01b21dd213814000


class TimeUUIDs(object):
    """uuid.uuid1() as the host makes it: version 1, the time in 100-ns
    steps since 1582 (increasing within the process, as the host keeps
    it), the machine's node (uuid.getnode(), asked once) and a clock
    sequence of 14 random bits drawn once for the drawer, as libuuid draws
    one per process where it keeps no clock file.  One drawer per process,
    so that forked processes draw sequences of their own.

    Processes that draw at once (a run's shares, forked at one moment) would
    draw the same times, and so the same names, which their jobs would
    find taken and draw again: each of lanes (a power of two) draws times
    of its own lane alone, the lowest bits of the time, never another's."""

    def __init__(self, lane=0, lanes=1):
        self.node = uuid.getnode()
        self.clock_seq = int(os.urandom(2).encode("hex"), 16) & 0x3fff
        self.lane, self.lanes = lane, lanes
        self.last = None

    def __call__(self):
        if self.lanes == 1:
            return uuid.uuid1(self.node, self.clock_seq)
        # As the host's uuid1 counts its time, then on this lane.
        now = int(time.time() * 1e9) // 100 + UUID_EPOCH
        now = (now & ~(self.lanes - 1)) | self.lane
        if self.last is not None and now <= self.last:
            now = self.last + self.lanes
        self.last = now
        return uuid.UUID(fields=(now & 0xffffffff, (now >> 32) & 0xffff, (now >> 48) & 0x0fff,
                                 (self.clock_seq >> 8) & 0x3f, self.clock_seq & 0xff, self.node), version=1)


def lanes_of(share, shares):
    """(lane, lanes) of the process of share among shares that draw at once."""
    return share, 1 << max(0, shares - 1).bit_length()


def host_uuid1(call):
    """Whether call is the host's own uuid.uuid1, which TimeUUIDs makes
    the same way, rather than a stand-in put in its place (as tests put
    theirs)."""
    code = getattr(call, "func_code", None)
    scope = getattr(call, "func_globals", {})
    return code is not None and code.co_name == "uuid1" and scope.get("__name__") == "uuid" and \
        "_uuid_generate_time" in scope


def uuids_like(call, lane=(0, 1)):
    """The UUIDs the drawer draws in place of call (uuid.uuid1 as found),
    on lane (lanes_of())."""
    return TimeUUIDs(*lane) if host_uuid1(call) else call


class NameDrawer(object):
    """uuid.uuid1 as the job calls it, with every new name it will make of
    the UUID journaled first: UUIDs are drawn ahead in batches, the names
    among them whose files are free in DST are journaled together, then
    the UUIDs are given out one per call, in the order drawn.  A name that
    turns out taken when the job tries it is the job's to draw again.  A
    batch grows twice as large as the one before, up to LAST_BATCH, but
    never far beyond the names still expected, where they are known, so
    that few names drawn are left unused."""

    def __init__(self, journal, real_uuid1, expected, before_each=None, lane=(0, 1)):
        self.journal = journal
        self.real = real_uuid1      # the host's uuid.uuid1 as it is called, or what stands in for it
        self.draw = uuids_like(real_uuid1, lane)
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
        if not self.ahead:
            self._draw_ahead()
        self.expected -= 1
        return self.ahead.popleft()

    def _draw_ahead(self):
        size = max(FIRST_BATCH, min(self.expected + FIRST_BATCH, self.batch)) if self.known else self.batch
        draw = self.draw
        drawn = [draw() for _ in range(size)]
        prefix, dst = self.journal.prefix, self.journal.dst
        names = [layout.new_name_of(prefix, u) for u in drawn]
        self.journal.add_names(n for n in names
                               if not any(os.path.lexists(f.path(dst, n)) for f in layout.PAIR))
        self.ahead.extend(drawn)
        self.batch = min(self.batch * 2, LAST_BATCH)

    def draw_name(self):
        """A new name drawn as the job draws one, journaled first."""
        return layout.new_name_of(self.journal.prefix, self())


def drawer_of(journal):
    """The launcher's own drawer of names journaled in journal."""
    return NameDrawer(journal, uuid.uuid1, 0)


@contextlib.contextmanager
def journaled_names(journal, expected, before_each=None, lane=(0, 1)):
    """While the block runs, the host's uuid.uuid1 is a NameDrawer that
    journals its names; expected: about how many names the block draws;
    before_each(): called before each name, where it may stop the job;
    lane: the drawer's, where processes draw at once (lanes_of())."""
    real = uuid.uuid1
    drawer = uuid.uuid1 = NameDrawer(journal, real, expected, before_each, lane)
    try:
        yield drawer
    finally:
        uuid.uuid1 = real
