"""The host's locks: an exclusive advisory lock on a file that never blocks
the job's own writes, and a lock on a folder that every run writing there
waits for.  POSIX: flock (not fcntl record locks, which a process loses
when it closes any descriptor of the file, as the job does with its own).
Windows: msvcrt.locking of one byte far beyond any file's end, as database
engines lock there (its C runtime keeps the file position in a 32-bit
signed integer, which bounds the byte), and for folders, which it opens
through no descriptor, a named mutex that the system gives up when its
holder ends."""
import errno
import hashlib
import os
import time

from marlstone_copy.host.platform import O_BINARY, WINDOWS

if WINDOWS:
    import msvcrt
    from marlstone_copy.host import win32
    fcntl = None
else:
    import fcntl

WINDOWS_LOCK_BYTE = 0x7FFFFFFE
# Whether a file that a lock holds open can be replaced by another under its
# name: Windows refuses it.
REPLACES_HELD_FILES = not WINDOWS
LOCK_OPEN_FLAGS = os.O_WRONLY | getattr(os, "O_NONBLOCK", 0) | O_BINARY
_WAIT_STEP = 0.05


class Busy(Exception):
    """Another process holds the lock."""


def lock(fd):
    """Takes the lock on fd without waiting; raises Busy when it is held."""
    if WINDOWS:
        os.lseek(fd, WINDOWS_LOCK_BYTE, os.SEEK_SET)
        try:
            msvcrt.locking(fd, msvcrt.LK_NBLCK, 1)
        except IOError as e:
            # On an open descriptor and a byte in range, LockFile fails for
            # a lock that another holds alone; its C runtime says EACCES,
            # some (wine's) leave errno as it was.
            if e.errno in (errno.EBADF, errno.EINVAL):
                raise
            raise Busy()
        return
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except (IOError, OSError) as e:
        if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN, errno.EACCES, errno.EDEADLK):
            raise Busy()
        raise


def open_and_lock(path, flags=LOCK_OPEN_FLAGS, mode=0o666):
    """A descriptor on path holding its lock; raises Busy, or OSError where
    path cannot be opened.  Closing the descriptor lets the lock go."""
    fd = os.open(path, flags, mode)
    try:
        lock(fd)
    except BaseException:
        os.close(fd)
        raise
    return fd


class FolderLock(object):
    """An exclusive lock on a folder, waited for, held while the block runs."""

    def __init__(self, folder):
        self.folder = folder
        self.fd = self.mutex = None

    def __enter__(self):
        if WINDOWS:
            self.mutex = win32.take_mutex(_mutex_name(self.folder), _WAIT_STEP)
            return self
        while True:
            try:
                self.fd = open_and_lock(self.folder, os.O_RDONLY)
                return self
            except Busy:
                time.sleep(_WAIT_STEP)

    def __exit__(self, *exc):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        if self.mutex is not None:
            win32.give_mutex(self.mutex)
            self.mutex = None


def _mutex_name(folder):
    """A mutex name for the folder: the same for every spelling of its path
    that the host takes for the same folder, and free of the backslashes
    that a name may not hold."""
    key = os.path.normcase(os.path.abspath(folder))
    return "marlstone-folder-" + hashlib.sha1(win32.as_unicode(key).encode("utf-8")).hexdigest()
