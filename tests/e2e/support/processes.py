"""Every process a test started, however far from it: each child that the
harness starts carries the test's token in its environment, which every
process it starts inherits (under wine too, and a process that wine was
still starting when its parent died), so that the processes a test left
can be found by it, described and ended, whatever their parent and
process group have become."""
import collections
import os
import signal
import time
import uuid

TOKEN_VARIABLE = "MARLSTONE_TEST_TOKEN"

_current = [uuid.uuid4().hex]


def token():
    """The token of the test that runs now."""
    return _current[0]


def new_token():
    """A fresh token for the next test; returns it."""
    _current[0] = uuid.uuid4().hex
    return _current[0]


def _read(pid, name):
    try:
        with open("/proc/%d/%s" % (pid, name), "rb") as f:
            return f.read()
    except OSError:
        return None


def _is_wines_own(pid):
    """Wine's server and the prefix's services: they serve every test's
    Windows processes alike, whichever test's process started them."""
    args = (_read(pid, "cmdline") or b"").split(b"\0")
    first = args[0].replace(b"/", b"\\").lower()
    return os.path.basename(args[0]).startswith(b"wineserver") or first.startswith(b"c:\\windows\\")


def started_with(test_token):
    """The pids of the live processes that carry test_token, this one
    and wine's own processes aside."""
    mark = ("%s=%s" % (TOKEN_VARIABLE, test_token)).encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        pid = int(name)
        environ = _read(pid, "environ")
        if environ and mark in environ.split(b"\0") and not _is_wines_own(pid) and not is_zombie(pid):
            found.append(pid)
    return found


def _stat_fields(pid):
    """/proc/<pid>/stat's fields after the command's name, or None."""
    stat = _read(pid, "stat")
    return stat.rsplit(b")", 1)[1].split() if stat else None


def is_zombie(pid):
    fields = _stat_fields(pid)
    return fields is not None and fields[0] == b"Z"


def cpu_seconds(pid):
    """The CPU time the process has used, or None once it is gone."""
    fields = _stat_fields(pid)
    if fields is None:
        return None
    return (int(fields[11]) + int(fields[12])) / float(os.sysconf("SC_CLK_TCK"))


class Seen(collections.namedtuple("Seen", "pid args parent cpu")):
    """A process as it was seen: its pid, command line, parent's pid and
    CPU seconds (None where it was gone)."""

    def ran(self):
        """Whether it ever ran an instruction of its own that took a clock tick."""
        return self.cpu is None or self.cpu > 0

    def __str__(self):
        return "pid %d (%s; parent %s, %s of CPU)" % (
            self.pid, self.args[:300] or "?", self.parent, "%.2f s" % self.cpu if self.cpu is not None else "gone")


def describe(pid):
    """The process as it is now: a Seen."""
    args = [a.decode("utf-8", "replace") for a in (_read(pid, "cmdline") or b"").split(b"\0") if a]
    fields = _stat_fields(pid)
    return Seen(pid, " ".join(args), int(fields[1]) if fields else None, cpu_seconds(pid))


def end_all(test_token, timeout=30):
    """Kills every process that carries test_token until none is left (or
    timeout seconds have passed); returns how each was seen (Seen) before
    it was ended."""
    seen = {}
    deadline = time.monotonic() + timeout
    while True:
        pids = started_with(test_token)
        if not pids or time.monotonic() > deadline:
            return [seen[p] for p in sorted(seen)]
        for pid in pids:
            seen.setdefault(pid, describe(pid))
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.05)
