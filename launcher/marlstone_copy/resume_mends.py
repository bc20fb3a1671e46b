"""What a resume mends before its job runs, in the run's rename list and
DST's folders: a recorded pair whose copies are no longer whole is dropped
(its record and its copies) to be copied again; a whole pair that a
stopped run copied but had not recorded yet is recorded; the files under
this prefix's names that are no whole pair (a copy cut short by a kill, or
half a pair) are removed."""
import os

from marlstone_copy import layout
from marlstone_copy.annotation_update import accepts_rewrite
from marlstone_copy.byte_compare import difference
from marlstone_copy.rename_list import lists_in, RenameList


class Source(object):
    """What the job would copy for each entry of SRC/Annotations: its base
    name, the two source files and their sizes (None where one is missing)."""

    def __init__(self, src):
        self.src = src
        self.entries = os.listdir(layout.pair_folders(src)[0])
        self.bases = [layout.base_of(e) for e in self.entries]
        self._sizes = {}

    def files(self, base):
        return layout.pair_paths(self.src, base)

    def sizes(self, base):
        if base not in self._sizes:
            try:
                self._sizes[base] = tuple(os.path.getsize(p) for p in self.files(base))
            except OSError:
                self._sizes[base] = None
        return self._sizes[base]


def _copy_sizes(dst, new):
    """(the copies' paths, their sizes, or None where one is missing)."""
    paths = layout.pair_paths(dst, new)
    try:
        return paths, tuple(os.path.getsize(p) for p in paths)
    except OSError:
        return paths, None


def whole_by_size(source, dst, old, new):
    """Whether both copies stand at their sources' sizes (the annotation may
    be its rewrite): what a stopped run can have left short."""
    sizes = source.sizes(old)
    (xml, _), have = _copy_sizes(dst, new)
    if sizes is None or have is None or have[1] != sizes[1]:
        return False
    return have[0] == sizes[0] or accepts_rewrite(source.files(old)[0], xml, old, new)


def by_sizes(source, bases):
    """{(annotation size, image size): [bases]} of those bases whose two
    source files stand: a copy can only hold a pair of its own sizes."""
    found = {}
    for base in bases:
        sizes = source.sizes(base)
        if sizes is not None:
            found.setdefault(sizes, []).append(base)
    return found


def whole_copy_of(source, dst, new, candidates):
    """The base among candidates ({sizes: [bases]}, as by_sizes gives) whose
    pair the copies named new hold byte for byte, or None."""
    paths, have = _copy_sizes(dst, new)
    for base in candidates.get(have, ()) if have is not None else ():
        if not any(difference(a, b) for a, b in zip(source.files(base), paths)):
            return base
    return None


def orphans(dst, rename_list):
    """{new name: [paths]} of files under the list's prefix's names that no
    list in dst records (the run's own as rename_list holds it)."""
    recorded = rename_list.news()
    for prefix, path in lists_in(dst).items():
        if path != rename_list.path:
            recorded.update(RenameList.read(path, prefix).news())
    return dict((new, paths) for new, paths in layout.copies_in(dst, rename_list.prefix).items()
                if new not in recorded)


def mend_orphans(source, dst, rename_list, unrecorded, say):
    """Records the whole pairs copied but not recorded; removes the files
    under this prefix's names that are no whole pair.  Returns the records
    added."""
    added = []
    # Indexed by size, so that a stopped fold's hundreds of orphans cost a
    # lookup each rather than a pass over every unrecorded pair.
    free, every = by_sizes(source, unrecorded), None
    for new, paths in sorted(orphans(dst, rename_list).items()):
        base = whole_copy_of(source, dst, new, free)
        if base is not None:
            added.append((base, new))
            free[source.sizes(base)].remove(base)      # one copy records a pair once
            continue
        if every is None:       # only once a copy matches no unrecorded pair
            every = by_sizes(source, source.bases)
        if whole_copy_of(source, dst, new, every) is not None:
            say("%s: a whole copy of a pair recorded under another name; left as it is" % paths[0])
            continue
        for p in paths:
            os.unlink(p)
            say("%s: removed, a copy that a stopped run had not finished" % p)
    rename_list.append(added)
    for base, new in added:
        say("%s: recorded, a whole copy of %s that a stopped run had not recorded"
            % (layout.XML.path(dst, new), base))
    return added


def drop_broken(source, dst, rename_list, rewrite, say):
    """Drops the records of pairs whose copies are no longer whole, and those
    copies; rewrite(data) replaces the list's bytes.  A record whose source
    pair is gone is kept, with its copies."""
    present = set(source.bases)
    kept, broken, gone = [], [], []
    for old, new in rename_list.records:
        if old not in present:
            gone.append(old)
            kept.append((old, new))
        elif whole_by_size(source, dst, old, new):
            kept.append((old, new))
        else:
            broken.append((old, new))
    if broken:
        rename_list.keep_only(kept, rewrite)
        for old, new in broken:
            for p in layout.pair_paths(dst, new):
                if os.path.lexists(p):
                    os.unlink(p)
            say("%s: its copies %s were no longer whole; copying it again" % (old, new))
    for old in gone:
        say("%s: no longer in %s; its copy and record stay" % (old, layout.pair_folders(source.src)[0]))
