"""Whether a stage can link SRC's files where it stands, tried once: where
the host's links keep to one volume (hard links), a writable file of each
source folder is linked, for a moment, into the folder nearest the stage
that stands.  SRC on another volume, or a file system without hard links
(FAT), is found so; a read-only source file is copied rather than linked,
since a hard link shares its attribute, which the stage would have to
clear to remove it."""
import os

from marlstone_copy import host
from marlstone_copy.formats import layout


def _first_writable_file(folder):
    try:
        entries = sorted(host.list_folder(folder))
    except OSError:
        return None
    paths = (os.path.join(folder, e) for e in entries)
    return next((p for p in paths if os.path.isfile(p) and os.access(p, os.W_OK)), None)


def links_reach(src, dst):
    """Whether the stage's links can be made for src in dst.  A writable
    file's trial link is removed without touching the attribute it shares
    with its source."""
    if not host.makes_links():
        return False
    if not host.links_need_one_volume():
        return True
    trial = os.path.join(host.nearest_existing(dst), layout.probe_name(os.getpid()))
    for folder in layout.pair_folders(src):
        target = _first_writable_file(folder)
        if target is None:
            continue
        try:
            host.link_file(os.path.abspath(target), trial)
        except OSError:
            return False
        os.unlink(trial)
    return True


def stage_copies(path, reach):
    """Whether the stage copies the source file at path rather than link
    it, where links_reach() said reach."""
    return not reach or (host.links_need_one_volume() and not os.access(path, os.W_OK))
