"""The stage a resumed run's job runs in, DST/.marlstone-resume-<P>: a source
root whose folders hold links to the source pairs still to copy, and a
destination root whose two folders are links to DST's own, so that the job
copies those pairs alone, into DST's folders, under the same prefix, and
writes its records to a list of its own there instead of truncating the
first run's.  A stage that a kill left behind is found by its name.

On Windows the host has no os.symlink, and a symbolic link needs a
privilege that users seldom hold; the stage there links the source pairs
by hard links, which any user may make but which keep to one volume, and
gives the stage's destination real folders: the pairs the job publishes
there are moved into DST's folders, never over a name that stands, when
the stage is folded (publish_staged)."""
import errno
import os
import re
import shutil
import uuid

from marlstone_copy.rename_list import NEW_DIGITS, list_path
from marlstone_copy.windows_files import hard_link, move_file
from marlstone_copy.write_probe import PROBE_NAME

STAGE = ".marlstone-resume-"
PAIR_FOLDERS = ("Annotations", "JPEGImages")
PAIR_FILES = (("JPEGImages", ".jpg"), ("Annotations", ".xml"))  # published in this order
SYMLINKS = hasattr(os, "symlink")
DRAWS = 100


def _link_file(target, link):
    if SYMLINKS:
        os.symlink(target, link)
    else:
        hard_link(target, link)


def new_name_pattern(prefix):
    """A new name of this prefix: the prefix and 8 hexadecimal digits."""
    return re.compile(r"%s[0-9a-f]{%d}\Z" % (re.escape(prefix), NEW_DIGITS))


def _first_file(folder):
    try:
        entries = sorted(os.listdir(folder))
    except OSError:
        return None
    return next((os.path.join(folder, e) for e in entries if os.path.isfile(os.path.join(folder, e))), None)


def links_refused(src, dst):
    """Why the stage's links cannot be made for src in dst, in words, or
    None; asked before anything is made.  On Windows a file of each source
    folder is hard-linked, for a moment, into the folder nearest dst that
    stands (the stage's volume): SRC on another volume, or a file system
    without hard links (FAT), is found so."""
    if SYMLINKS:
        return None
    if os.name != "nt":
        return "--resume needs symbolic links, which this host's os module lacks"
    where = os.path.abspath(dst)
    while not os.path.isdir(where) and os.path.dirname(where) != where:
        where = os.path.dirname(where)
    trial = os.path.join(where, PROBE_NAME)
    for folder in PAIR_FOLDERS:
        target = _first_file(os.path.join(src, folder))
        if target is None:
            continue
        try:
            hard_link(os.path.abspath(target), trial)
        except OSError as e:
            return ("--resume on Windows stages the source pairs as hard links in %s, and %s "
                    "cannot be hard-linked there: %s" % (dst, target, e.strerror))
        os.unlink(trial)
    return None


def stage_path(dst, prefix):
    return os.path.join(dst, STAGE + prefix)


def stages(dst):
    """Paths of the stages that stand in dst, of any prefix."""
    try:
        return [os.path.join(dst, e) for e in sorted(os.listdir(dst)) if e.startswith(STAGE)]
    except OSError:
        return []


def stage_roots(stage):
    """(its source root, its destination root)."""
    return os.path.join(stage, "src"), os.path.join(stage, "dst")


def stage_list(stage, prefix):
    """The rename list the staged job writes."""
    return list_path(stage_roots(stage)[1], prefix)


def make_pair_folders(dst):
    """DST's two folders, made where missing, as the job would make them."""
    for folder in PAIR_FOLDERS:
        real = os.path.join(dst, folder)
        try:
            os.makedirs(real)
        except OSError:
            if not os.path.isdir(real):     # else it stood, or another run made it
                raise


def make_stage(stage, src, dst, entries):
    """Makes the stage for the entries (names of SRC/Annotations) to copy,
    into DST's folders, which must stand."""
    stage_src, stage_dst = stage_roots(stage)
    for folder in PAIR_FOLDERS:
        os.makedirs(os.path.join(stage_src, folder))
    os.mkdir(stage_dst)
    for folder in PAIR_FOLDERS:
        if SYMLINKS:
            os.symlink(os.path.abspath(os.path.join(dst, folder)), os.path.join(stage_dst, folder))
        else:
            os.mkdir(os.path.join(stage_dst, folder))
    for entry in entries:
        base = os.path.splitext(entry)[0]
        # The job copies base.xml and base.jpg, whatever the entry's own name.
        for folder, name in (("Annotations", entry), ("JPEGImages", base + ".jpg")):
            _link_file(os.path.abspath(os.path.join(src, folder, name)),
                       os.path.join(stage_src, folder, name))


def _staged_names(stage_dst, prefix):
    """The new names that files of the stage's pair folders bear."""
    pattern, names = new_name_pattern(prefix), set()
    for folder, ext in PAIR_FILES:
        try:
            entries = os.listdir(os.path.join(stage_dst, folder))
        except OSError:
            continue
        for entry in entries:
            base, own_ext = os.path.splitext(entry)
            if own_ext == ext and pattern.match(base):
                names.add(base)
    return names


def _taken(dst, name):
    return any(os.path.lexists(os.path.join(dst, folder, name + ext)) for folder, ext in PAIR_FILES)


def _move_pair(stage_dst, dst, staged, name):
    """Moves the staged files of a pair into DST's folders as name, the
    image first; True, or False (nothing moved) when a name was taken."""
    moved = []
    for folder, ext in PAIR_FILES:
        here = os.path.join(stage_dst, folder, staged + ext)
        there = os.path.join(dst, folder, name + ext)
        if not os.path.exists(here):
            continue        # half a pair: resume.mend_orphans removes it in DST
        try:
            move_file(here, there, replace=False)
        except OSError as e:
            if e.errno != errno.EEXIST:
                raise
            for back, to in reversed(moved):
                move_file(back, to, replace=False)
            return False
        moved.append((there, here))
    return True


def publish_staged(stage, dst, prefix):
    """Windows: moves every pair that the stage's folders hold into DST's
    folders, each under its name or, where DST has either file of that
    name (another run took it since the job listed DST), under a name drawn
    again as the job draws one; no file is ever replaced.  Returns {the
    staged name: the name given}."""
    stage_dst = stage_roots(stage)[1]
    given = {}
    for staged in sorted(_staged_names(stage_dst, prefix)):
        name = staged
        for _ in range(DRAWS):
            if not _taken(dst, name) and _move_pair(stage_dst, dst, staged, name):
                given[staged] = name
                break
            name = prefix + str(uuid.uuid1())[:NEW_DIGITS]
        else:
            raise OSError(errno.EEXIST, "File exists: no free new name after %d draws" % DRAWS,
                          os.path.join(dst, "JPEGImages", staged + ".jpg"))
    return given


def _unlink_all(folder):
    try:
        entries = os.listdir(folder)
    except OSError:
        return
    for entry in entries:
        os.unlink(os.path.join(folder, entry))     # links only: never followed
    os.rmdir(folder)


def remove_stage(stage):
    """Removes the stage, whole or as a kill left it part-made; the links are
    removed, never what they name."""
    if not os.path.lexists(stage):
        return
    stage_src, stage_dst = stage_roots(stage)
    for folder in PAIR_FOLDERS:
        _unlink_all(os.path.join(stage_src, folder))
        link = os.path.join(stage_dst, folder)
        if os.path.islink(link):
            os.unlink(link)
        elif not SYMLINKS and os.path.isdir(link):
            shutil.rmtree(link)     # the stage's own folder: the stopped job's temporaries
    for root in (stage_src, stage_dst):
        if os.path.isdir(root):
            _unlink_all(root)
    os.rmdir(stage)
