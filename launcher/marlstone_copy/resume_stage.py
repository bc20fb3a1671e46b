"""The stage a resumed run's job runs in, DST/.marlstone-resume-<P>: a source
root whose folders hold links to the source pairs still to copy, and a
destination root whose two folders are links to DST's own, so that the job
copies those pairs alone, into DST's folders, under the same prefix, and
writes its records to a list of its own there instead of truncating the
first run's.  A stage that a kill left behind is found by its name."""
import os

from marlstone_copy.rename_list import list_path

STAGE = ".marlstone-resume-"
PAIR_FOLDERS = ("Annotations", "JPEGImages")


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
        os.symlink(os.path.abspath(os.path.join(dst, folder)), os.path.join(stage_dst, folder))
    for entry in entries:
        base = os.path.splitext(entry)[0]
        # The job copies base.xml and base.jpg, whatever the entry's own name.
        for folder, name in (("Annotations", entry), ("JPEGImages", base + ".jpg")):
            os.symlink(os.path.abspath(os.path.join(src, folder, name)),
                       os.path.join(stage_src, folder, name))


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
    for root in (stage_src, stage_dst):
        if os.path.isdir(root):
            _unlink_all(root)
    os.rmdir(stage)
