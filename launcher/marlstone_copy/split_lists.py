"""--carry-splits: the split lists of the source (ImageSets/Main, Layout and
Segmentation: train.txt, val.txt, cat_train.txt, ...) written under the
destination with each line's old base name replaced by its new one and the
rest of the line (the columns of a per-class list, the line end) kept.
Where the destination already has a list of that name (datasets merged into
one), the lines it lacks are added after its own.  Each list is replaced
whole through a temporary, under a lock on DST/ImageSets that every run
into the destination takes, so that runs merging at once keep each other's
lines."""
import os
import re

from marlstone_copy import layout
from marlstone_copy.host_files import FolderLock
from marlstone_copy.messages import counted
from marlstone_copy.own_temporaries import replace_in_place

LINE = re.compile(r"(\s*)(\S+)(.*)\Z", re.S)
SHOWN_NAMES = 5


def source_lists(src):
    """(folder, name) of every .txt list under ROOT/ImageSets/{Main,Layout,Segmentation}."""
    found = []
    for folder in layout.SPLIT_FOLDERS:
        where = layout.split_folder(src, folder)
        try:
            entries = sorted(os.listdir(where))
        except OSError:
            continue
        found += [(folder, e) for e in entries
                  if e.endswith(layout.SPLIT_EXT) and os.path.isfile(os.path.join(where, e))]
    return found


def mapped_lines(data, new_of):
    """(the lines of a list with old names mapped to new ones, each ending in
    a line end; the names it holds that new_of does not map)."""
    lines, missing = [], []
    for line in data.splitlines(True):
        m = LINE.match(line)
        if m is None or not m.group(2):
            continue
        lead, name, rest = m.groups()
        if name not in new_of:
            missing.append(name)
            continue
        if not rest.endswith(("\n", "\r")):
            rest += "\n"
        lines.append(lead + new_of[name] + rest)
    return lines, missing


def merged(existing, lines):
    """existing bytes with the lines that it lacks added after them."""
    have = set(line.rstrip("\r\n") for line in existing.splitlines())
    added = [line for line in lines if line.rstrip("\r\n") not in have]
    if not added:
        return existing
    if existing and not existing.endswith(("\n", "\r")):
        existing += "\n"
    return existing + "".join(added)


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except IOError:
        return ""


def _missing_line(path, missing):
    shown = ", ".join(missing[:SHOWN_NAMES])
    more = " and %d more" % (len(missing) - SHOWN_NAMES) if len(missing) > SHOWN_NAMES else ""
    return "%s: %s that this run did not copy, left out: %s%s" % (
        path, counted(len(missing), "name"), shown, more)


def carry_splits(src, dst, records, print_message, at_list=lambda k: None):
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
    with FolderLock(os.path.join(dst, layout.IMAGE_SETS)):
        for k, (folder, name) in enumerate(lists):
            at_list(k + 1)
            source = os.path.join(layout.split_folder(src, folder), name)
            lines, missing = mapped_lines(_read(source), new_of)
            if missing:
                print_message(_missing_line(source, missing))
            target = os.path.join(layout.split_folder(dst, folder), name)
            existing = _read(target)
            data = merged(existing, lines)
            if data != existing or not os.path.exists(target):
                replace_in_place(target, data)
    return len(lists)


def split_lists_of(root):
    """The paths of root's split lists."""
    return [os.path.join(layout.split_folder(root, folder), name) for folder, name in source_lists(root)]


def without_names(data, names):
    """data, a list's bytes, without the lines whose name is one of names."""
    kept = []
    for line in data.splitlines(True):
        m = LINE.match(line)
        if m is None or m.group(2) not in names:
            kept.append(line)
    return "".join(kept)


def drop_names(dst, names):
    """Removes the lines of names (new names whose copies went) from DST's
    split lists; returns the lists changed."""
    names = set(names)
    lists = source_lists(dst) if names else []
    changed = []
    if not lists:
        return changed
    with FolderLock(os.path.join(dst, layout.IMAGE_SETS)):
        for folder, name in lists:
            target = os.path.join(layout.split_folder(dst, folder), name)
            existing = _read(target)
            data = without_names(existing, names)
            if data != existing:
                replace_in_place(target, data)
                changed.append(target)
    return changed
