"""The hold on a rename list: one launcher run per list.  An advisory lock
on the list as it stands on disk, held from before the job starts until the
process ends.  It never blocks the job's own writes: flock on POSIX (not
fcntl record locks, which a process loses when it closes any descriptor of
the file, as the job does with its own); msvcrt.locking of one byte far
beyond any list's end on Windows, as database engines lock there.

On a file system that finds names whatever their case, `A_rename.txt` is
`a_rename.txt`; some such file systems give the two names different inodes,
whose locks would not meet, so the lock is taken on the name the folder
lists."""
import errno
import os

try:
    import fcntl
except ImportError:         # Windows
    fcntl = None
    import msvcrt

# The byte locked on Windows: msvcrt.locking takes it from the file position,
# which its C runtime keeps in a 32-bit signed integer.
WINDOWS_LOCK_BYTE = 0x7FFFFFFE
_OPEN_FLAGS = os.O_WRONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0)
_held = {}      # the descriptors of this process's holds, by _key()


def _key(path):
    return os.path.normcase(os.path.abspath(path))


class Busy(Exception):
    """Another process holds the lock on the list."""


def name_on_disk(path):
    """path with its last part as the folder lists it: itself when listed,
    else the one entry that differs from it in case alone, else path."""
    folder, name = os.path.split(path)
    try:
        entries = os.listdir(folder or os.curdir)
    except OSError:
        return path
    if name in entries:
        return path
    same = sorted(e for e in entries if e.lower() == name.lower())
    return os.path.join(folder, same[0]) if same else path


def _lock(fd):
    """Takes the lock on fd without waiting; raises Busy when it is held."""
    if fcntl is None:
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


def _open_and_lock(path, flags):
    fd = os.open(path, flags)
    try:
        _lock(fd)
    except BaseException:
        os.close(fd)
        raise
    return fd


def is_busy(path):
    """Whether another process holds the list at path; makes nothing (a list
    that is not there, or cannot be opened, is not held)."""
    try:
        fd = _open_and_lock(name_on_disk(path), _OPEN_FLAGS)
    except Busy:
        return True
    except OSError:
        return False
    os.close(fd)            # the lock goes with it
    return False


def hold(path):
    """Holds the list at path for the rest of the process: makes it (and
    the destination root) where missing, then locks it by its name on disk.
    Returns (the descriptor, that name); raises Busy, or OSError where the
    list cannot be opened (the job would fail there too)."""
    folder = os.path.dirname(path)
    if folder and not os.path.isdir(folder):
        try:
            os.makedirs(folder)
        except OSError as e:
            if e.errno != errno.EEXIST:
                raise
    os.close(os.open(path, _OPEN_FLAGS | os.O_CREAT, 0o666))
    on_disk = name_on_disk(path)
    fd = _held[_key(on_disk)] = _open_and_lock(on_disk, _OPEN_FLAGS)
    return fd, on_disk


def let_go_while(path, step):
    """Returns step(), a rewrite that replaces the list at path by a new
    file, with this process's hold moved onto that new file: a hold stays
    on the file it locked, and the replaced one is no longer the list that
    other runs lock.  Where the host cannot replace a file that the hold
    keeps open (Windows refuses to take over a name held so), the hold is
    let go for the rewrite.  Raises OSError (EBUSY) when another run took
    the new list before this one held it."""
    key = _key(name_on_disk(path))
    if key not in _held:
        return step()
    if fcntl is None:
        os.close(_held.pop(key))
    done = step()
    try:
        fd = _open_and_lock(name_on_disk(path), _OPEN_FLAGS)
    except Busy:
        raise OSError(errno.EBUSY, "another run took the list while this one rewrote it", path)
    old_fd = _held.pop(key, None)
    if old_fd is not None:
        os.close(old_fd)
    _held[key] = fd
    return done
