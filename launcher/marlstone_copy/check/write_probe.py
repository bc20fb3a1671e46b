"""Tries, in a destination folder, the writes that the job will make there,
and takes them back: a hidden folder of the launcher's own (the job makes
one of its own in each destination folder) and, inside it, a file by each
name the job will give there, whose mode is then set as a copy sets it.  What the folder's file system refuses is a
finding; nothing is left behind.  The empty folder's size tells how much a
folder takes on that file system."""
import errno
import os

from marlstone_copy import host
from marlstone_copy.formats import layout

OTHER_CHECKS = frozenset(getattr(errno, n) for n in ("ENAMETOOLONG", "ENOSPC", "EDQUOT") if hasattr(errno, n))


class Probe(object):
    """What trying the writes in one folder found."""

    def __init__(self, problem, folder_bytes):
        self.problem = problem              # the finding's text, or None
        self.folder_bytes = folder_bytes    # what an empty folder takes there


def _make(path):
    os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))


def _try_names(probe, names):
    """(what the file system refuses: a name, with its error, or setting a
    file's mode, which the job's copy does after the bytes), or None.  A
    name too long for it, or no room, is the name or room check's finding,
    not this one's."""
    for name in names:
        path = os.path.join(probe, name)
        try:
            _make(path)
        except OSError as e:
            if e.errno in OTHER_CHECKS:
                continue
            return "its file system refuses a name the job gives there, %s: %s" % (name, e.strerror)
        os.unlink(path)
    path = os.path.join(probe, "mode")
    try:
        _make(path)
    except OSError as e:
        return None if e.errno in OTHER_CHECKS else "cannot be written: %s" % e.strerror
    try:
        os.chmod(path, 0o600)
    except OSError as e:
        return "its file system cannot set a file's mode, as the job's copy does: %s" % e.strerror
    finally:
        os.unlink(path)
    return None


def probe(folder, names):
    """Tries the writes in the existing folder; names are the files the job
    will make there (sub-folders that it makes count as names too)."""
    path = os.path.join(folder, layout.probe_name(os.getpid()))
    try:
        os.mkdir(path, 0o700)
    except OSError as e:
        return Probe("cannot be written: %s" % e.strerror, 0)
    try:
        folder_bytes = host.folder_blocks(os.lstat(path))
        refused = _try_names(path, names)
    finally:
        os.rmdir(path)
    return Probe(refused, folder_bytes)
