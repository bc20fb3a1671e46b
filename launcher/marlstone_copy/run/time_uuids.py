"""The time-based UUIDs the run's name drawer draws (run/names.py): as the
host's uuid.uuid1 makes them, with the node and a clock sequence given, so
that the host makes them itself; given none, the host's uuid1 asks libuuid,
which tries the uuidd daemon first: a socket, a failed connect and a close
for every name where none runs.  A stand-in that a test puts in uuid1's
place is drawn from as it is."""
import os
import time
import uuid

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
