"""Whether a stage can link SRC's files where it stands, tried once: a
file of each source folder is linked, for a moment, into the folder
nearest the stage that stands, and a symbolic link is read back there.
SRC on another volume, a file system without hard links (FAT), or one
whose clients follow no link that climbs a folder, is found so; a read-only source file is copied rather than linked,
since a hard link shares its attribute, which the stage would have to
clear to remove it."""
import os

from marlstone_copy import host
from marlstone_copy.formats import layout


def _first_file(folder, writable):
    try:
        entries = sorted(host.list_folder(folder))
    except OSError:
        return None
    paths = (os.path.join(folder, e) for e in entries)
    return next((p for p in paths if os.path.isfile(p) and (not writable or os.access(p, os.W_OK))), None)


def links_reach(src, dst):
    """Whether the stage's links can be made for src in dst, and read back
    there.  A writable file's trial hard link is removed without touching
    the attribute it shares with its source; a trial symbolic link is
    followed as the job would follow it, since a network file system may
    keep a link that its clients refuse to follow."""
    if not host.makes_links():
        return False
    hard = host.links_need_one_volume()
    trial = os.path.join(host.nearest_existing(dst), layout.probe_name(os.getpid()))
    for folder in layout.pair_folders(src):
        target = _first_file(folder, hard)
        if target is None:
            continue
        try:
            host.link_file(os.path.abspath(target), trial)
        except OSError:
            return False
        try:
            if not hard and not host.link_reads_back(trial, target):
                return False
        finally:
            os.unlink(trial)
    return True


def stage_copies(path, reach):
    """Whether the stage copies the source file at path rather than link
    it, where links_reach() said reach."""
    return not reach or (host.links_need_one_volume() and not os.access(path, os.W_OK))
