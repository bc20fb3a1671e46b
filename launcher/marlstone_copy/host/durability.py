"""Putting what a run wrote on disk: on Linux one syncfs of each file
system that holds one of its folders; where the host has no syncfs, an
fsync of every file and folder given (Windows: of every file, its folders
being the file system's own to keep)."""
import errno
import os

from marlstone_copy.host.platform import O_BINARY, WINDOWS


def make_durable(folders, files):
    """Puts what was written under folders, and the files named, on disk
    before it returns."""
    syncfs = _syncfs()
    if syncfs is not None:
        devices = set()
        for folder in folders:
            try:
                st = os.stat(folder)
            except OSError:
                continue
            if st.st_dev not in devices:
                devices.add(st.st_dev)
                _call_on(folder, os.O_RDONLY, syncfs)
        return
    for path in files:
        _call_on(path, os.O_RDWR | O_BINARY, os.fsync)
    if not WINDOWS:
        for folder in folders:
            _call_on(folder, os.O_RDONLY, os.fsync)


def syncs_file_systems():
    """Whether make_durable() syncs whole file systems, so that the files it
    is given need not be named one by one."""
    return _syncfs() is not None


def sync_folder(folder):
    """Puts the folder's own entries (a file made or removed in it) on disk;
    Windows keeps its folders' entries itself."""
    if not WINDOWS:
        _call_on(folder, os.O_RDONLY, os.fsync)


def _call_on(path, flags, call):
    try:
        fd = os.open(path, flags)
    except OSError as e:
        if e.errno == errno.ENOENT:
            return      # nothing of it to keep
        raise
    try:
        call(fd)
    finally:
        os.close(fd)


_libc_syncfs = []


def _syncfs():
    """libc's syncfs as a call on a descriptor that raises OSError, or None
    where the host has none."""
    if WINDOWS:
        return None
    if not _libc_syncfs:
        try:
            import ctypes
            # The interpreter's own symbols hold the C library's.
            call = ctypes.CDLL(None, use_errno=True).syncfs
            call.argtypes = (ctypes.c_int,)
        except (ImportError, OSError, AttributeError):
            call = None
        _libc_syncfs.append(call)
    call = _libc_syncfs[0]
    if call is None:
        return None

    def syncfs(fd):
        if call(fd) != 0:
            import ctypes
            code = ctypes.get_errno()
            raise OSError(code, os.strerror(code))
    return syncfs
