"""What the host tells of the room a run has: a volume's blocks, free space
and inodes, the file-size limit of the process, and the blocks a folder
takes."""
import os

from marlstone_copy.host.platform import WINDOWS

if WINDOWS:
    from marlstone_copy.host import win32
    resource = None
else:
    try:
        import resource
    except ImportError:
        resource = None


class Volume(object):
    """What the host tells of the volume under a folder: its block size,
    the bytes free to this user, and its inodes (files 0 where the file
    system does not count them, or the host cannot tell).  Raises OSError,
    or AttributeError where the host tells nothing of volumes."""

    def __init__(self, where):
        if hasattr(os, "statvfs"):
            vfs = os.statvfs(where)
            self.block = vfs.f_frsize or vfs.f_bsize or 1
            self.free = vfs.f_bavail * vfs.f_frsize
            self.files, self.favail = vfs.f_files, vfs.f_favail
        elif WINDOWS:
            block, self.free = win32.free_space(where)
            self.block = block or 1
            self.files = self.favail = 0
        else:
            raise AttributeError("statvfs")


def file_size_limit():
    """The largest file this process may write (ulimit -f), or None for no
    limit or a host that cannot tell."""
    if resource is None:
        return None
    limit = resource.getrlimit(resource.RLIMIT_FSIZE)[0]
    if limit == resource.RLIM_INFINITY or limit < 0:
        return None
    return limit


def folder_blocks(st):
    """The bytes an lstat() result says its file takes on disk, 0 where the
    host has no blocks to tell."""
    return getattr(st, "st_blocks", 0) * 512
