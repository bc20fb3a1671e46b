"""What a stopped run already holds in its destination, for the room a
resume needs (check/room.py): the copies of the pairs its list records,
of those a stopped stage's records will carry onto it, and the copies no
list records under the prefix's names that the resume will record, found
here by their sizes (the resume itself compares their bytes: one that
differs is removed, its room freed for the pair's copy).  A recorded copy
cut short stands at its size, which its copy again replaces."""
import collections
import os

from marlstone_copy.formats import layout
from marlstone_copy.formats.rename_list import RenameList, lists_in, read_as
from marlstone_copy.formats.stage import stages_of


def _sizes(paths):
    found = []
    for path in paths:
        try:
            found.append(os.path.getsize(path))
        except OSError:
            found.append(None)
    return tuple(found)


class Standing(object):
    """For the pairs that passed the check: stands[base] = (the annotation
    copy's size, the image copy's; None for a missing one) of those whose
    copies DST holds already; listed: the bases the run's list records."""

    def __init__(self, dst, prefix, pairs):
        bases = [p.base for p in pairs]
        own = RenameList.of_run(dst, prefix)
        records = read_as(own.records, bases)[0]
        self.listed = set(old for old, _ in records)
        self.stands = {}
        for old, new in records:
            self.stands[old] = _sizes(layout.pair_paths(dst, new))
        for stage in stages_of(dst, prefix):
            where = stage.job_dst if stage.holds_copies() else dst
            for old, new in read_as(stage.records(), bases)[0]:
                self.stands.setdefault(old, _sizes(layout.pair_paths(where, new)))
        self._unrecorded(dst, prefix, pairs)

    def _unrecorded(self, dst, prefix, pairs):
        """The whole-looking copies no list records: each stands for one
        pair left of its sizes."""
        recorded = set()
        for other, path in lists_in(dst).items():
            recorded.update(RenameList.read(path, other).news())
        free = collections.defaultdict(list)
        for p in pairs:
            if p.base not in self.stands:
                free[(p.xml_size, p.jpg_size)].append(p.base)
        for new, paths in sorted(layout.copies_in(dst, prefix).items()):
            if new in recorded or len(paths) != len(layout.PAIR):
                continue
            have = _sizes(paths)
            if free.get(have):
                self.stands[free[have].pop()] = have
