"""--resume: continues a stopped run into the same destination with the same
prefix.  Before the job: temporaries of killed runs are removed, a stopped
resume's records are carried onto the run's list, a record cut short is cut
off, a whole pair that the stopped run copied but had not recorded yet is
recorded, its broken leftovers are removed, and a recorded pair whose copies
are no longer whole is dropped to be copied again.  Then the job copies the
pairs that the list does not record, through a stage (resume_stage), and
its records go onto the run's list: one record per source pair, in the
first run's format."""
import os

from marlstone_copy.annotation_update import accepts_rewrite
from marlstone_copy.byte_compare import difference
from marlstone_copy.list_lock import let_go_while
from marlstone_copy.list_records import own_records, read_records, recorded_names
from marlstone_copy.own_temporaries import OwnTemporaries, replace_whole
from marlstone_copy.resume_stage import (
    SYMLINKS, make_pair_folders, make_stage, new_name_pattern, publish_staged, remove_stage, stage_list,
    stage_path)
from marlstone_copy.stopped_runs import leftovers, remove


def record_line(old, new):
    return "{:30} -> {}".format(old, new) + os.linesep


def append_records(path, records):
    """Appends records to the list at path, each in one write, then syncs."""
    with open(path, "ab") as f:
        for old, new in records:
            f.write(record_line(old, new))
            f.flush()
        os.fsync(f.fileno())


def cut_torn_record(path, tail):
    """Cuts a record that a kill left short off the end of the list."""
    if tail:
        with open(path, "r+b") as f:
            f.truncate(os.path.getsize(path) - len(tail))


def fold_stage(dst, prefix, print_message):
    """Carries the records of a stopped or finished stage onto the run's list
    (those it does not hold yet) and removes the stage; returns how many.
    Where the stage holds the pairs themselves (Windows), they are moved
    into DST first, and a record is carried only for a pair moved whole
    now: one that a stopped fold had moved is unrecorded in DST, for
    mend_orphans to find."""
    stage = stage_path(dst, prefix)
    if not os.path.lexists(stage):
        return 0
    path, records, tail = own_records(dst, prefix)
    cut_torn_record(path, tail)
    have = set(old for old, _ in records)
    staged = [r for r in read_records(stage_list(stage, prefix), prefix)[0] if r[0] not in have]
    if not SYMLINKS:
        given = publish_staged(stage, dst, prefix)
        for old, new in staged:
            if given.get(new, new) != new:
                print_message("%s: its new name %s was taken in %s meanwhile; its pair is %s"
                    % (old, new, dst, given[new]))
        staged = [(old, given[new]) for old, new in staged if new in given]
    append_records(path, staged)
    remove_stage(stage)
    return len(staged)


class Source(object):
    """What the job would copy for each entry of SRC/Annotations: its base
    name, the two source files and their sizes (None where one is missing)."""

    def __init__(self, src):
        self.src = src
        self.entries = os.listdir(os.path.join(src, "Annotations"))
        self.bases = [os.path.splitext(e)[0] for e in self.entries]
        self._sizes = {}

    def files(self, base):
        return (os.path.join(self.src, "Annotations", base + ".xml"),
                os.path.join(self.src, "JPEGImages", base + ".jpg"))

    def sizes(self, base):
        if base not in self._sizes:
            try:
                self._sizes[base] = tuple(os.path.getsize(p) for p in self.files(base))
            except OSError:
                self._sizes[base] = None
        return self._sizes[base]


def copies(dst, new):
    return (os.path.join(dst, "Annotations", new + ".xml"),
            os.path.join(dst, "JPEGImages", new + ".jpg"))


def whole_by_size(source, dst, old, new):
    """Whether both copies stand at their sources' sizes (the annotation may
    be its rewrite): what a stopped run can have left short."""
    sizes = source.sizes(old)
    xml, jpg = copies(dst, new)
    try:
        have = os.path.getsize(xml), os.path.getsize(jpg)
    except OSError:
        return False
    if sizes is None or have[1] != sizes[1]:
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
    xml, jpg = copies(dst, new)
    try:
        have = os.path.getsize(xml), os.path.getsize(jpg)
    except OSError:
        return None
    for base in candidates.get(have, ()):
        if not any(difference(a, b) for a, b in zip(source.files(base), (xml, jpg))):
            return base
    return None


def orphans(dst, prefix):
    """{new name: [paths]} of files under this prefix's names that no list records."""
    pattern = new_name_pattern(prefix)
    recorded = recorded_names(dst)
    found = {}
    for folder, ext in (("Annotations", ".xml"), ("JPEGImages", ".jpg")):
        where = os.path.join(dst, folder)
        for entry in sorted(os.listdir(where)) if os.path.isdir(where) else []:
            base, own_ext = os.path.splitext(entry)
            if own_ext == ext and pattern.match(base) and base not in recorded:
                found.setdefault(base, []).append(os.path.join(where, entry))
    return found


def mend_orphans(source, dst, prefix, unrecorded, print_message):
    """Records the whole pairs copied but not recorded; removes the files
    under this prefix's names that are no whole pair (a copy cut short by a
    kill, or half a pair).  Returns the records added."""
    path = own_records(dst, prefix)[0]
    added = []
    # Indexed by size, so that a stopped fold's hundreds of orphans cost a
    # lookup each rather than a pass over every unrecorded pair.
    free, every = by_sizes(source, unrecorded), None
    for new, paths in sorted(orphans(dst, prefix).items()):
        base = whole_copy_of(source, dst, new, free)
        if base is not None:
            added.append((base, new))
            free[source.sizes(base)].remove(base)      # one copy records a pair once
            continue
        if every is None:       # only once a copy matches no unrecorded pair
            every = by_sizes(source, source.bases)
        if whole_copy_of(source, dst, new, every) is not None:
            print_message("%s: a whole copy of a pair recorded under another name; left as it is" % paths[0])
            continue
        for p in paths:
            os.unlink(p)
            print_message("%s: removed, a copy that a stopped run had not finished" % p)
    append_records(path, added)
    for base, new in added:
        print_message("%s: recorded, a whole copy of %s that a stopped run had not recorded"
            % (copies(dst, new)[0], base))
    return added


def drop_broken(source, dst, prefix, print_message):
    """Drops the records of pairs whose copies are no longer whole, and those
    copies; returns (the records kept, the source bases gone)."""
    path, records, _ = own_records(dst, prefix)
    present = set(source.bases)
    kept, broken, gone = [], [], []
    for old, new in records:
        if old not in present:
            gone.append(old)
            kept.append((old, new))
        elif whole_by_size(source, dst, old, new):
            kept.append((old, new))
        else:
            broken.append((old, new))
    if broken:
        temporaries = OwnTemporaries(dst)
        try:
            data = "".join(record_line(o, n) for o, n in kept)
            let_go_while(path, lambda: replace_whole(path, data, temporaries))
        finally:
            temporaries.close()
        for old, new in broken:
            for p in copies(dst, new):
                if os.path.lexists(p):
                    os.unlink(p)
            print_message("%s: its copies %s were no longer whole; copying it again" % (old, new))
    for old in gone:
        print_message("%s: no longer in %s; its copy and record stay" % (old, os.path.join(source.src, "Annotations")))
    return kept


def prepare(src, dst, prefix, print_message):
    """Mends what the stopped run left and makes the stage; returns the
    stage, or None when there is nothing to copy."""
    make_pair_folders(dst)
    for p in leftovers(dst):
        remove(p)
        print_message("%s: removed, temporaries left by a stopped run" % p)
    folded = fold_stage(dst, prefix, print_message)
    if folded:
        print_message("%d records of a stopped resume carried onto %s" % (folded, own_records(dst, prefix)[0]))
    path, _, tail = own_records(dst, prefix)
    cut_torn_record(path, tail)
    source = Source(src)
    if not os.path.exists(path):
        open(path, "ab").close()
    kept = drop_broken(source, dst, prefix, print_message)
    recorded = set(old for old, _ in kept)
    unrecorded = [b for b in source.bases if b not in recorded]
    recorded.update(old for old, _ in mend_orphans(source, dst, prefix, unrecorded, print_message))
    todo = [e for e, b in zip(source.entries, source.bases) if b not in recorded]
    done = len(source.entries) - len(todo)
    if not todo:
        print_message("nothing to copy: the %d pairs of %s are recorded in %s" % (done, src, path))
        return None
    stage = stage_path(dst, prefix)
    make_stage(stage, src, dst, todo)
    print_message("resuming: %d of %d pairs are recorded in %s; copying %d more"
        % (done, len(source.entries), path, len(todo)))
    return stage
