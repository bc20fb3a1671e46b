"""Children forked from this process, where the host forks (POSIX): a copy
of the prepared process (its modules imported, its data in memory) that
runs one function and ends, with a pipe each way: up, the child's messages,
which end (EOF) when the child ends; down, the parent's, which end when the
parent closes it or ends.  Each child holds its own pipes' ends alone, so
that one child's end tells of that child.  Elsewhere (Windows) nothing
forks: children are started afresh (host/processes.py)."""
import errno
import os
import select
import signal
import struct
import sys
import time
import traceback

from marlstone_copy.host.platform import WINDOWS

_LENGTH = struct.Struct("!Q")

# The parent's ends of the pipes of the children it forked, which no later
# child may hold.
_parents_ends = set()


def forks():
    """Whether this host starts children by fork."""
    return not WINDOWS and hasattr(os, "fork")


def _write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def _read_exactly(fd, size):
    """size bytes from fd, or None where it ended first."""
    parts = []
    while size:
        part = os.read(fd, min(size, 1 << 20))
        if not part:
            return None
        parts.append(part)
        size -= len(part)
    return "".join(parts)


def send(fd, data):
    """Sends one message (a byte string) down the pipe fd."""
    _write_all(fd, _LENGTH.pack(len(data)) + data)


def receive(fd):
    """The next message from the pipe fd, or None where it ended."""
    head = _read_exactly(fd, _LENGTH.size)
    if head is None:
        return None
    return _read_exactly(fd, _LENGTH.unpack(head)[0])


class Channel(object):
    """The child's ends: up (to the parent) and down (from it)."""

    def __init__(self, up, down):
        self.up, self.down = up, down

    def send(self, data):
        send(self.up, data)

    def receive(self):
        return receive(self.down)


class ForkedChild(object):
    """A forked child: pid, returncode once it ended (a signal's as a
    negative number, as subprocess gives it), and the parent's ends of its
    pipes."""

    def __init__(self, pid, up, down):
        self.pid, self.up, self.down = pid, up, down
        self.returncode = None

    def poll(self):
        if self.returncode is None:
            try:
                pid, status = os.waitpid(self.pid, os.WNOHANG)
            except OSError as e:
                if e.errno != errno.ECHILD:
                    raise
                pid, status = self.pid, 0
            if pid:
                self._ended(status)
        return self.returncode

    def wait(self):
        while self.returncode is None:
            try:
                _, status = os.waitpid(self.pid, 0)
            except OSError as e:
                if e.errno == errno.EINTR:
                    continue
                if e.errno != errno.ECHILD:
                    raise
                status = 0
            self._ended(status)
        return self.returncode

    def _ended(self, status):
        self.returncode = -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
        for fd in (self.up, self.down):
            _close(fd)
        self.up = self.down = None

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except OSError:
            pass

    def send(self, data):
        send(self.down, data)

    def receive(self):
        return receive(self.up)

    def let_go(self):
        """Closes the down pipe: the child reads its end."""
        _close(self.down)
        self.down = None


def _close(fd):
    if fd is not None:
        _parents_ends.discard(fd)
        try:
            os.close(fd)
        except OSError:
            pass


def fork_child(function, close=()):
    """Forks a child that runs function(Channel) and ends with the exit code
    it returns (1 where it raises), holding none of the parent's other
    children's pipes nor the descriptors close; returns its ForkedChild."""
    up_r, up_w = os.pipe()
    down_r, down_w = os.pipe()
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()      # what the parent wrote is not written again by the child
        except (EnvironmentError, ValueError, AttributeError):
            pass
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            for fd in list(_parents_ends) + [up_r, down_w] + [fd for fd in close if fd is not None]:
                try:
                    os.close(fd)
                except OSError:
                    pass
            _parents_ends.clear()
            code = function(Channel(up_w, down_r))
        except SystemExit as e:
            code = e.code if isinstance(e.code, int) else 1
        except BaseException:
            try:
                traceback.print_exc()
            except BaseException:
                pass
        finally:
            os._exit(code if isinstance(code, int) else 1)
    os.close(up_w)
    os.close(down_r)
    _parents_ends.update((up_r, down_w))
    return ForkedChild(pid, up_r, down_w)


def wait_any(children, timeout):
    """Waits until one of the children ends, or timeout seconds: at once
    where a forked child ends, else by the clock."""
    fds = [c.up for c in children if getattr(c, "up", None) is not None and c.returncode is None]
    if not fds:
        time.sleep(timeout)
        return
    try:
        select.select(fds, [], [], timeout)
    except select.error as e:
        if e.args[0] != errno.EINTR:
            raise
