"""What a resume mends before its job runs, in the run's rename list and
DST's folders, touching only what a run of its own made: a recorded pair
whose copies are damaged (run/judgement.py) is dropped, its record, its
copies and its lines in DST's split lists, to be copied again; a whole pair
that a stopped run copied but had not recorded yet is recorded; and the
files under names that the run journal ties to a run, that are no whole
pair (half a pair, a copy a power cut lost), are removed.  A recorded copy
that differs from its source stops the resume before anything changes.
What a resume will do is decided first (run/resume.py's Mends, which
--dry-run shows), then done."""
import os

from marlstone_copy import host
from marlstone_copy.formats import layout
from marlstone_copy.formats.rename_list import RenameList, lists_in
from marlstone_copy.formats.words import counted
from marlstone_copy.passes.annotations import rewritten
from marlstone_copy.run.judgement import DAMAGED, DIFFERENT, SAME, judge, same_size
from marlstone_copy.verify.byte_compare import difference

SHOWN_DIFFERENT = 5     # the different copies a refusal names


class CopiesDiffer(Exception):
    """Recorded copies that hold other bytes than SRC's pairs of the same
    names: SRC is not the first run's source, or changed since."""


class Source(object):
    """What the job would copy for each entry of SRC/Annotations: its base
    name, the two source files and their sizes (None where one is missing)."""

    def __init__(self, src):
        self.src = src
        self.entries = host.list_folder(layout.pair_folders(src)[0])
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


def _rewrite_of(source, old, new):
    """The source annotation's bytes as --update-annotations rewrites them
    for new, or None where it cannot be read so."""
    try:
        with open(source, "rb") as f:
            return rewritten(f.read(), old, new)
    except Exception:       # an annotation the pass cannot edit has no rewrite
        return None


def judge_pair(source, dst, old, new, byte_for_byte):
    """SAME, DAMAGED or DIFFERENT for the recorded copies of old as new: by
    size alone, and by bytes only where a size differs, unless
    byte_for_byte (where no durable point of the run covers the copies, or
    after a restart of the machine: a copy of the right size may hold what
    the disk lost)."""
    xml, jpg = source.files(old)
    copy_xml, copy_jpg = layout.pair_paths(dst, new)
    if not byte_for_byte and same_size(jpg, copy_jpg) and same_size(xml, copy_xml):
        return SAME
    found = judge(jpg, copy_jpg)
    if found == DIFFERENT:
        return found
    if byte_for_byte or not same_size(xml, copy_xml):
        found = max(found, judge(xml, copy_xml, _rewrite_of(xml, old, new)))
    return found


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
    paths = layout.pair_paths(dst, new)
    try:
        have = tuple(os.path.getsize(p) for p in paths)
    except OSError:
        return None
    for base in candidates.get(have, ()):
        if not any(difference(a, b) for a, b in zip(source.files(base), paths)):
            return base
    return None


def orphans(dst, prefix, recorded):
    """{new name: [paths]} of the files under prefix's names in dst that no
    list in dst records, nor recorded (the new names the run's own list
    will record)."""
    recorded = set(recorded)
    for other, path in lists_in(dst).items():
        if other != prefix:
            recorded.update(RenameList.read(path, other).news())
    return dict((new, paths) for new, paths in layout.copies_in(dst, prefix).items() if new not in recorded)


# What a resume does with a copy that no list records, and why.
RECORD = "recorded, a whole copy of %s that a stopped run had not recorded"
LEAVE_UNKNOWN = "no list records it, and no run of this launcher is known to have made it; left as it is"
LEAVE_ELSEWHERE = "a whole copy of a pair recorded under another name; left as it is"
REMOVE_HALF = "removed, a copy that a stopped run had not finished"


class Orphan(object):
    """A copy that no list records: its new name and files, what the
    resume does with it (RECORD, LEAVE_UNKNOWN, LEAVE_ELSEWHERE,
    REMOVE_HALF) and, where it records it, the pair's base."""

    def __init__(self, new, paths, action, base=None):
        self.new, self.paths, self.action, self.base = new, paths, action, base


def judge_orphans(source, dst, prefix, recorded, journal, unrecorded):
    """[Orphan] of the copies under prefix's names that no list records (nor
    recorded), in the order of their names: a whole pair that a stopped run
    copied but had not recorded is recorded for one of unrecorded (the
    bases no record names); the files of the names the journal ties to a
    run that are no whole pair are removed; a copy under a name that no run
    of this launcher is known to have given is left as it is."""
    found = orphans(dst, prefix, recorded)
    ours = journal.ties(found)
    judged = []
    # Indexed by size, so that a stopped fold's hundreds of orphans cost a
    # lookup each rather than a pass over every unrecorded pair.
    free, every = by_sizes(source, unrecorded), None
    for new, paths in sorted(found.items()):
        if new not in ours:
            judged.append(Orphan(new, paths, LEAVE_UNKNOWN))
            continue
        base = whole_copy_of(source, dst, new, free)
        if base is not None:
            judged.append(Orphan(new, paths, RECORD, base))
            free[source.sizes(base)].remove(base)      # one copy records a pair once
            continue
        if every is None:       # only once a copy matches no unrecorded pair
            every = by_sizes(source, source.bases)
        if whole_copy_of(source, dst, new, every) is not None:
            judged.append(Orphan(new, paths, LEAVE_ELSEWHERE))
            continue
        judged.append(Orphan(new, paths, REMOVE_HALF))
    return judged


def mend_orphans(judged, say):
    """Does what judge_orphans() decided, saying it: removes the half copies;
    returns the records of the whole copies to record."""
    added = []
    for orphan in judged:
        if orphan.action == RECORD:
            added.append((orphan.base, orphan.new))
        elif orphan.action == REMOVE_HALF:
            for p in orphan.paths:
                host.remove_file(p)
                say("%s: %s" % (p, REMOVE_HALF))
        else:
            say("%s: %s" % (orphan.paths[0], orphan.action))
    return added


def judge_records(source, dst, records, list_path, by_bytes):
    """(the records to keep, the records whose copies are damaged, the old
    names recorded that SRC no longer has) of records [(old, new)] of the
    list at list_path; by_bytes(new): whether a copy of the right size may
    still hold what the disk lost.  Raises CopiesDiffer, naming them,
    where recorded copies differ from their sources."""
    present = set(source.bases)
    kept, damaged, gone, different = [], [], [], []
    for old, new in records:
        if old not in present:
            gone.append(old)
            kept.append((old, new))
            continue
        found = judge_pair(source, dst, old, new, by_bytes(new))
        if found == SAME:
            kept.append((old, new))
        elif found == DAMAGED:
            damaged.append((old, new))
        else:
            different.append((old, new))
    if different:
        shown = ", ".join("%s (copied as %s)" % r for r in different[:SHOWN_DIFFERENT])
        more = " and %d more" % (len(different) - SHOWN_DIFFERENT) if len(different) > SHOWN_DIFFERENT else ""
        raise CopiesDiffer(
            "%s recorded in %s hold other bytes than %s's pairs of the same names: %s%s; is %s the "
            "source of the first run? (a pair whose source changed since is copied again once its "
            "record is removed from the list)"
            % (counted(len(different), "copy", "copies"), list_path, source.src, shown, more, source.src))
    return kept, damaged, gone


def drop_damaged(dst, rename_list, kept, damaged, rewrite, say):
    """Drops the records of damaged pairs and their copies; rewrite(data)
    replaces the list's bytes.  Returns the new names dropped."""
    if not damaged:
        return []
    rename_list.keep_only(kept, rewrite)
    for old, new in damaged:
        for p in layout.pair_paths(dst, new):
            if os.path.lexists(p):
                host.remove_file(p)
        say(damaged_words(old, new))
    return [new for _, new in damaged]


def damaged_words(old, new):
    return "%s: its copies %s were no longer whole; copying it again" % (old, new)
