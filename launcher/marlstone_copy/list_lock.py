"""The hold on a rename list: one launcher run per list, held from before
the job starts until the process ends, as host_files.lock() locks a file.

On a file system that finds names whatever their case, `A_rename.txt` is
`a_rename.txt`; some such file systems give the two names different inodes,
whose locks would not meet, so the lock is taken on the name the folder
lists."""
import errno
import os

from marlstone_copy import host_files
from marlstone_copy.host_files import Busy

_held = {}      # the descriptors of this process's holds, by _key()


def _key(path):
    return os.path.normcase(host_files.full_path(path))


def name_on_disk(path):
    """path with its last part as the folder lists it: itself when listed,
    else the one entry that differs from it in case alone, else path."""
    folder, name = os.path.split(path)
    try:
        entries = host_files.list_folder(folder or os.curdir)
    except OSError:
        return path
    if name in entries:
        return path
    same = sorted(e for e in entries if e.lower() == name.lower())
    return os.path.join(folder, same[0]) if same else path


def is_busy(path):
    """Whether another process holds the list at path; makes nothing (a list
    that is not there, or cannot be opened, is not held)."""
    try:
        fd = host_files.open_and_lock(name_on_disk(path))
    except Busy:
        return True
    except OSError:
        return False
    os.close(fd)            # the lock goes with it
    return False


def hold(path):
    """Holds the list at path for the rest of the process: makes it (and
    the destination root) where missing, then locks it by its name on disk.
    Returns the descriptor; raises Busy, or OSError where the list cannot
    be opened (the job would fail there too)."""
    folder = os.path.dirname(path)
    if folder and not os.path.isdir(folder):
        try:
            os.makedirs(folder)
        except OSError as e:
            if e.errno != errno.EEXIST:
                raise
    os.close(os.open(path, host_files.LOCK_OPEN_FLAGS | os.O_CREAT, 0o666))
    on_disk = name_on_disk(path)
    fd = _held[_key(on_disk)] = host_files.open_and_lock(on_disk)
    return fd


def let_go_while(path, step):
    """Returns step(), a rewrite that replaces the list at path by a new
    file, with this process's hold moved onto that new file: a hold stays
    on the file it locked, and the replaced one is no longer the list that
    other runs lock.  Where the host cannot replace a file that the hold
    keeps open, the hold is let go for the rewrite.  Raises OSError (EBUSY)
    when another run took the new list before this one held it."""
    key = _key(name_on_disk(path))
    if key not in _held:
        return step()
    if not host_files.REPLACES_HELD_FILES:
        os.close(_held.pop(key))
    done = step()
    try:
        fd = host_files.open_and_lock(name_on_disk(path))
    except Busy:
        raise OSError(errno.EBUSY, "another run took the list while this one rewrote it", path)
    old_fd = _held.pop(key, None)
    if old_fd is not None:
        os.close(old_fd)
    _held[key] = fd
    return done


def let_go(path):
    """Ends this process's hold on the list at path, where it has one."""
    fd = _held.pop(_key(name_on_disk(path)), None)
    if fd is not None:
        os.close(fd)
