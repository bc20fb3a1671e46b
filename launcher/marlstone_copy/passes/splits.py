"""--carry-splits: the split lists of the source (formats/split_lists.py)
written under the destination with each line's old base name replaced by
its new one and the rest of the line kept; where the destination already
has a list of that name (datasets merged into one), the lines it lacks are
added after its own.  Each list is replaced whole through a temporary,
under a lock on DST/ImageSets that every run into the destination takes,
so that runs merging at once keep each other's lines.  And a resume's
edits of DST's lists: the names of copies it removed, put as the names
of their copies made again."""
import os

from marlstone_copy import host
from marlstone_copy.formats import layout
from marlstone_copy.formats.split_lists import carried, read_list, renamed, source_lists
from marlstone_copy.formats.temporaries import replace_in_place
from marlstone_copy.formats.words import counted

SHOWN_NAMES = 5


def _missing_line(path, missing):
    shown = ", ".join(missing[:SHOWN_NAMES])
    more = " and %d more" % (len(missing) - SHOWN_NAMES) if len(missing) > SHOWN_NAMES else ""
    return "%s: %s that this run did not copy, left out: %s%s" % (
        path, counted(len(missing), "name"), shown, more)


def carry_splits(src, dst, records, say, at_list=lambda k: None):
    """Carries every source list for records [(old, new)]; returns how many
    lists.  at_list(k) is told the list in hand, the kth."""
    new_of = dict(records)
    lists = source_lists(src)
    if not lists:
        return 0
    for folder in set(folder for folder, _ in lists):
        try:
            os.makedirs(layout.split_folder(dst, folder))
        except OSError:
            if not os.path.isdir(layout.split_folder(dst, folder)):     # else another run made it
                raise
    with host.FolderLock(os.path.join(dst, layout.IMAGE_SETS)):
        for k, (folder, name) in enumerate(lists):
            at_list(k + 1)
            source = os.path.join(layout.split_folder(src, folder), name)
            target = os.path.join(layout.split_folder(dst, folder), name)
            existing = read_list(target)
            data, missing = carried(read_list(source), existing, new_of)
            if missing:
                say(_missing_line(source, missing))
            if data != existing or not os.path.exists(target):
                replace_in_place(target, data)
    return len(lists)


def drop_names(dst, names):
    """Removes the lines of names (new names whose copies went) from DST's
    split lists; returns the lists changed."""
    return rename_names(dst, dict.fromkeys(names))


def rename_names(dst, new_of):
    """Puts each name of DST's split lists that new_of maps as the name it
    maps to (a copy made again under a new name), or drops its line where
    it maps to None; returns the lists changed."""
    lists = source_lists(dst) if new_of else []
    changed = []
    if not lists:
        return changed
    with host.FolderLock(os.path.join(dst, layout.IMAGE_SETS)):
        for folder, name in lists:
            target = os.path.join(layout.split_folder(dst, folder), name)
            existing = read_list(target)
            data = renamed(existing, new_of)
            if data != existing:
                replace_in_place(target, data)
                changed.append(target)
    return changed
