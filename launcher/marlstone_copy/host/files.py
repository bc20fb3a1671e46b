"""The host's calls on files that differ by platform: links, moves that
refuse or replace a name, the removal of the run's own read-only files,
whether two paths are one file, cutting a file, and opening one in binary
mode.

A copy has its source's permission bits, and Windows refuses to remove a
read-only file (EACCES) where POSIX asks only the folder.  A file of the
run's own (a copy, a temporary, a probe) is made writable and removed
again; a file with another name is not: a hard link shares the attribute
with the user's file it names, whose attribute stays as it is."""
import errno
import os
import shutil
import stat

from marlstone_copy.host.platform import O_BINARY, WINDOWS

if WINDOWS:
    from marlstone_copy.host import win32


def open_flags(flags):
    """flags, in binary mode where the host's C runtime has a text mode."""
    return flags | O_BINARY


def relative_target(target, link):
    """What a symbolic link at link holds to lead to target: the way from
    the link's folder, so that every client of a network file system reads
    it wherever it mounts the file system.  Both folders are taken as they
    stand on disk (their own links followed), since a client follows ".."
    from where the link's folder really is."""
    here = os.path.realpath(os.path.dirname(os.path.abspath(link)))
    there = os.path.join(os.path.realpath(os.path.dirname(os.path.abspath(target))), os.path.basename(target))
    return os.path.relpath(there, here)


def link_folder(target, link):
    """Makes link lead to the folder target; False where the host cannot
    link a folder (Windows: a symbolic link needs a privilege users seldom
    hold), and nothing is made."""
    if not hasattr(os, "symlink"):
        return False
    os.symlink(relative_target(target, link), link)
    return True


def link_file(target, link):
    """Makes link a name of the file target: a symbolic link where the host
    has them, else a hard link (which keeps to one volume)."""
    if hasattr(os, "symlink"):
        os.symlink(relative_target(target, link), link)
    elif WINDOWS:
        win32.hard_link(target, link)
    else:
        raise OSError(errno.ENOSYS, "this host's os module makes no links", link)


def hard_link(target, link):
    """Makes link another name of the file target (one volume); a link that
    stands is refused (EEXIST), never replaced."""
    if WINDOWS:
        win32.hard_link(target, link)
    elif hasattr(os, "link"):
        os.link(target, link)
    else:
        raise OSError(errno.ENOSYS, "this host's os module makes no hard links", link)


def link_reads_back(link, target):
    """Whether this client reaches target through the symbolic link at link:
    a network file system may keep a link that its clients then refuse to
    follow (sshfs, by default, refuses every link that is absolute or climbs
    a folder)."""
    try:
        return os.path.samefile(link, target)
    except OSError:
        return False


def makes_links():
    """Whether link_file() can make a link on this host at all."""
    return hasattr(os, "symlink") or WINDOWS


def links_need_one_volume():
    """Whether link_file() keeps to the volume of its target."""
    return not hasattr(os, "symlink")


def move_refusing(source, target):
    """Moves source to target in one step; a target that stands is refused
    with errno EEXIST, never replaced."""
    if WINDOWS:
        win32.move(source, target, replace=False)
        return
    # POSIX rename replaces: a hard link refuses a name that stands, and the
    # old name then goes.
    os.link(source, target)
    os.unlink(source)


def replace(source, target):
    """Renames source to target, replacing a target that stands in the same
    step: the name holds the old file or the new one at every moment."""
    if not WINDOWS:
        os.rename(source, target)
        return
    # Windows refuses to replace a read-only file: the old one is made
    # writable first (its bytes stay whole under the name meanwhile); the
    # new one has the old one's bits from its temporary.
    if os.path.exists(target) and not os.access(target, os.W_OK):
        os.chmod(target, stat.S_IREAD | stat.S_IWRITE)
    win32.move(source, target, replace=True)


def remove_file(path):
    """Removes a file of the run's own, a read-only one too."""
    try:
        os.unlink(path)
    except OSError as e:
        if not (WINDOWS and e.errno == errno.EACCES and _read_only_alone(path)):
            raise
        os.chmod(path, stat.S_IREAD | stat.S_IWRITE)
        os.unlink(path)


def remove_tree(folder, ignore_errors=False):
    """shutil.rmtree of a folder of the run's own, its files removed by
    remove_file()."""
    def again(call, path, exc_info):
        if call in (os.remove, os.unlink):
            try:
                remove_file(path)
                return
            except OSError:
                pass
        if not ignore_errors:
            raise exc_info[0], exc_info[1], exc_info[2]
    shutil.rmtree(folder, onerror=again)


def _read_only_alone(path):
    """Whether the file at path is read-only and has no other name (the
    Windows host counts a file's names only on an open descriptor)."""
    if os.access(path, os.W_OK):
        return False
    try:
        fd = os.open(path, os.O_RDONLY | O_BINARY)
    except OSError:
        return False
    try:
        return os.fstat(fd).st_nlink == 1
    finally:
        os.close(fd)


def same_file(a, b):
    """Whether a and b are one file by the host's own identity of files
    (device and inode), False where either is missing or the host gives
    files no identity (Windows: os.stat gives no inode there)."""
    if WINDOWS:
        return False
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def truncate(fd, size=0):
    """Cuts the file open on fd to size bytes: os.ftruncate, which the
    Windows host's os module lacks."""
    if WINDOWS:
        win32.truncate(fd, size)
    else:
        os.ftruncate(fd, size)
