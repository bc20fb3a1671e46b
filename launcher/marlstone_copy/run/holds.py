"""The hold on a rename list: one launcher run per list, held from before
the job starts until the process ends, as host.lock() locks a file; the
descriptors of the holds are the run's (RunState.holds).

On a file system that finds names whatever their case, `A_rename.txt` is
`a_rename.txt`; some such file systems give the two names different inodes,
whose locks would not meet, so the lock is taken on the name the folder
lists (host.name_on_disk)."""
import errno
import os

from marlstone_copy import host


def _key(path):
    return os.path.normcase(host.full_path(path))


def is_busy(path):
    """Whether another process holds the list at path; makes nothing (a list
    that is not there, or cannot be opened, is not held)."""
    try:
        fd = host.open_and_lock(host.name_on_disk(path))
    except host.Busy:
        return True
    except OSError:
        return False
    os.close(fd)            # the lock goes with it
    return False


def hold(state, path):
    """Holds the list at path for the rest of the run: makes it (and the
    destination root) where missing, then locks it by its name on disk.
    Returns the descriptor; raises host.Busy, or OSError where the list
    cannot be opened (the job would fail there too)."""
    folder = os.path.dirname(path)
    missing = []
    while folder and not os.path.isdir(folder):
        missing.append(folder)
        folder = os.path.dirname(folder)
    for made in reversed(missing):
        try:
            os.mkdir(made)
        except OSError as e:
            if e.errno != errno.EEXIST:
                raise
        else:
            state.made.append(made)
    if not os.path.lexists(path):
        state.made.append(path)
    os.close(os.open(path, host.LOCK_OPEN_FLAGS | os.O_CREAT, 0o666))
    on_disk = host.name_on_disk(path)
    fd = state.holds[_key(on_disk)] = host.open_and_lock(on_disk)
    return fd


def let_go_while(state, path, step):
    """Returns step(), a rewrite that replaces the list at path by a new
    file, with the run's hold moved onto that new file: a hold stays on
    the file it locked, and the replaced one is no longer the list that
    other runs lock.  Where the host cannot replace a file that the hold
    keeps open, the hold is let go for the rewrite.  Raises OSError
    (EBUSY) when another run took the new list before this one held it."""
    key = _key(host.name_on_disk(path))
    if key not in state.holds:
        return step()
    if not host.REPLACES_HELD_FILES:
        os.close(state.holds.pop(key))
    done = step()
    try:
        fd = host.open_and_lock(host.name_on_disk(path))
    except host.Busy:
        raise OSError(errno.EBUSY, "another run took the list while this one rewrote it", path)
    old_fd = state.holds.pop(key, None)
    if old_fd is not None:
        os.close(old_fd)
    state.holds[key] = fd
    return done


def unmake(state, path):
    """Lets go of the hold on the list at path and removes what the hold
    made (the list, where it is still empty, and the folders it made for
    it, where still empty), for a run refused before it changed anything."""
    let_go(state, path)
    for made in reversed(state.made):
        try:
            if os.path.isdir(made):
                os.rmdir(made)
            elif os.path.getsize(made) == 0:
                os.unlink(made)
        except OSError:
            pass    # no longer empty: another run's now
    state.made = []


def let_go(state, path):
    """Ends the run's hold on the list at path, where it has one."""
    fd = state.holds.pop(_key(host.name_on_disk(path)), None)
    if fd is not None:
        os.close(fd)
