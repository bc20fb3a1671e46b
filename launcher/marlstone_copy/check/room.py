"""The room the run needs in the destination, per device, where the host
tells: free space for what the run leaves there and for what stands there
a moment, each file rounded up to whole blocks, and for the folders'
growth (os.statvfs, or the volume's free space on Windows); free inodes
(os.statvfs's f_favail, where the file system counts them); and the
file-size limit of the process (ulimit -f), which no copy may pass.  Each
part is skipped where the host cannot tell it.

What the run leaves: the copies, the rename list, the run journal and the
source's listing; with --update-annotations every annotation rewritten,
at most the new image's name longer in each field the pass edits; with
--carry-splits the split lists as carried, DST's own with the lines added
(the source's lists are read for it); with --resume, only what DST does
not hold yet (check/room_standing.py: the copies that the stopped run
holds, recorded or not, are there; its list and journal grow); with a
stage (a resume, a shard), its folders and links, which go as their pairs
are copied; a share's list, progress lines and journal.  What stands a moment: a file that a pass rewrites
stands beside its rewrite until the rewrite takes its name, a batch of
annotations at a time (one split list), so the largest of them count once
more.  Not counted: a resume's mends, which rewrite the list and DST's
split lists only where they drop the records of damaged pairs; where they
find no room, the resume stops before its job, with the list as it was."""
import os
from xml.sax.saxutils import escape

from marlstone_copy import host
from marlstone_copy.check.pair_sums import OVER_LIMIT, Sizing, block_of, file_size, rounded
from marlstone_copy.check.room_standing import Standing
from marlstone_copy.check.trial_link import links_reach
from marlstone_copy.formats import layout, source_identity
from marlstone_copy.formats.annotation_fields import FIELDS
from marlstone_copy.formats.journal import journal_bytes
from marlstone_copy.formats.split_lists import carried, read_list, source_lists
from marlstone_copy.formats.stage import Stage
from marlstone_copy.passes.annotations import BATCH as REWRITTEN_AT_ONCE

# A folder entry, as file systems that give folders blocks store one: a
# fixed head and the name, in 4-byte units; folders that split their
# blocks as they grow may leave each half full, so twice that is counted.
ENTRY_HEAD, ENTRY_UNIT, HALF_FULL = 8, 4, 2
# Beside its copies, each destination folder holds the job's hidden folder
# and, for a moment, a pair's temporary and the final name it claims.
JOB_INODES_PER_FOLDER = 3
# A folder of temporaries that a pass or a resume makes, and the temporary
# in it.
PASS_INODES = 2
# The most bytes a character takes in the encodings an annotation may be
# written in (UTF-32).
WIDEST_CHARACTER = 4
# The folders of a resume's stage: its own, src with its two folders, dst.
STAGE_FOLDERS = 5
# A share's progress line, beside the base name: its counts, the padding
# and the new name.
PROGRESS_LINE = 64


def _same_device(folder, others):
    """Whether the folder (or the nearest one that stands) is on the device
    of every one of others."""
    try:
        device = os.stat(host.nearest_existing(folder)).st_dev
        return all(os.stat(host.nearest_existing(o)).st_dev == device for o in others)
    except (OSError, AttributeError):
        return False


def _links_pairs(options):
    """Whether the run copies through a stage that links each pair's source
    files: a shard's stage and the stage of a resume by one process do; a
    share of --jobs, of a resume or not, copies from SRC, handed its
    entries."""
    if getattr(options, "shard", None):
        return True
    return bool(options and options.resume) and (getattr(options, "jobs", 1) or 1) <= 1


class Files(object):
    """The files a run writes in one place: listed, [(the size a file ends
    at, the size it has there before the run, or None for a new file)], and
    summed, [(block, bytes, new files)] of files whose whole blocks were
    summed already for a device of that block size (check/pair_sums.py)."""

    def __init__(self, listed=(), summed=()):
        self.listed, self.summed = list(listed), list(summed)

    def need(self, block):
        """The bytes the files take beyond what they take there already."""
        need = sum(max(0, rounded(size, block) - rounded(before or 0, block)) for size, before in self.listed)
        return need + sum(taken for _, taken, _ in self.summed)

    def new_files(self):
        return sum(1 for _, before in self.listed if before is None) + sum(new for _, _, new in self.summed)


class Place(object):
    """What the run writes in one folder: its Files, under names of at most
    name_len bytes; the sizes of the files that stand there for a moment
    beside their rewrites; whether the run makes the folder, the folders it
    makes inside it beyond its hidden folder, and the inodes it takes there
    beyond its files and folders."""

    def __init__(self, folder, name_len, files, own_inodes, made, beside=(), folders=0, at_once=1):
        self.folder, self.name_len, self.files = folder, name_len, files
        self.own_inodes, self.made = own_inodes, made
        self.beside, self.folders = list(beside), folders
        self.at_once = at_once      # how many of beside stand at one moment

    def new_files(self):
        return self.files.new_files()


def _annotation_growth(options, prefix):
    """The most an annotation grows by when --update-annotations edits
    it: each field it edits names the new image, where it named at least
    one character before."""
    if not (options and options.update_annotations):
        return 0
    new_image = layout.widest_new_name(prefix) + layout.JPG.ext
    return len(FIELDS) * WIDEST_CHARACTER * len(escape(new_image))


def sizing_of(src, dst, prefix, options=None, entries=None):
    """The Sizing (check/pair_sums.py) with which the pairs of the run that
    options ask for (None: the job alone) are summed for its Writes;
    entries: the source listing's, which a resume weighs against what DST
    holds already."""
    update = bool(options and options.update_annotations)
    resume = bool(options and options.resume)
    linked = _links_pairs(options)
    blocks = dict((f, block_of(os.path.join(dst, f.folder))) for f in layout.PAIR)
    blocks["stage"] = block_of(Stage(dst, prefix).path)
    standing = Standing(dst, prefix, _listed_pairs(src, entries)) if resume else None
    return Sizing(dst, prefix, _annotation_growth(options, prefix), REWRITTEN_AT_ONCE if update else 0, blocks,
                  host.file_size_limit(), standing.stands if resume else None,
                  stage=linked, reach=links_reach(src, dst) if linked else True,
                  keep_bases=bool(options and options.carry_splits),
                  listed=standing.listed if resume else None)


class _Sized(object):
    __slots__ = ("base", "xml_size", "jpg_size")

    def __init__(self, base, sizes):
        self.base, (self.xml_size, self.jpg_size) = base, sizes


def _listed_pairs(src, entries):
    """The pairs of the source listing's entries at their sizes, as a
    resume weighs them (a missing file at 0: the check refuses it)."""
    if entries is None:
        try:
            entries = host.list_folder(layout.pair_folders(src)[0])
        except OSError:
            entries = []
    pairs = []
    for entry in entries:
        base = layout.base_of(entry)
        pairs.append(_Sized(base, tuple(file_size(p) or 0 for p in layout.pair_paths(src, base))))
    return pairs


class Writes(object):
    """What the run writes where (Place), for the pairs that passed the
    check, summed (PairSums): in dst the rename list and the run journal,
    in its two folders the copies, and what the options ask for (resume,
    update_annotations, carry_splits; None: the job alone); made tells which
    of dst's folders the job makes, probes what an empty folder takes where
    the writes land (write_probe)."""

    def __init__(self, src, dst, sums, prefix, made, probes, options=None):
        self.list_path = layout.list_path(dst, prefix)
        self.sums, self.prefix = sums, prefix
        resume = bool(options and options.resume)
        self.list_bytes = sums.list_bytes
        before = file_size(self.list_path) if resume else None
        journal_path = os.path.join(dst, layout.journal_name(prefix))
        journaled = file_size(journal_path) if resume else None
        source_file = os.path.join(dst, layout.source_name(prefix))
        listing_bytes = source_identity.size_for(host.full_path(src), sums.source_bytes)
        kept = file_size(source_file)
        # The listing is written anew beside the one that stands, unless a
        # resume finds it as the run kept it (of the size it would have).
        rewritten = [] if resume and kept == listing_bytes else [kept or 0]
        root_names = max(len(os.path.basename(self.list_path)), len(layout.part_path(layout.source_name(prefix))))
        root = Place(dst, root_names,
                     Files([(self.list_bytes + (before or 0), before),
                            (journal_bytes(sums.to_copy) + (journaled or 0), journaled),
                            (listing_bytes, kept)]), 0,
                     made.get(dst, False), beside=rewritten)
        self.places = [root]
        for k, f in enumerate(layout.PAIR):
            folder = os.path.join(dst, f.folder)
            self.places.append(Place(folder, layout.new_name_length(prefix) + len(f.ext),
                                     Files(summed=[(sums.sizing.blocks.get(f), sums.needs[k], sums.new[k])]),
                                     JOB_INODES_PER_FOLDER, made.get(folder, False),
                                     sums.beside if f is layout.XML else (),
                                     at_once=REWRITTEN_AT_ONCE if f is layout.XML else 1))
        if sums.to_copy:
            self.places += self._stages(dst, sums, options)
        self.places += self._split_places(src, dst, options, sums.bases)
        self.folder_bytes = {}
        for where, found in probes.items():
            try:
                self.folder_bytes[os.stat(where).st_dev] = found.folder_bytes
            except OSError:
                pass

    def _stages(self, dst, sums, options):
        """The stage the job copies through where it links the pairs: a
        resume's by one process, or a shard's.  It links each source file
        to copy (or copies it, summed with the pairs) and each of DST's pair
        folders, and loses each pair's links once the pair is copied: on
        the device of the copies, what the links take is never more than
        the copies that replace them, but for one pair's; elsewhere all of
        them stand at the start.  The records of its job come on top, and a
        shard's progress lines and journal.  (A share of --jobs copies from
        SRC: its stage holds a few small files of its own, not counted.)"""
        if not _links_pairs(options):
            return []
        shard = bool(getattr(options, "shard", None))
        files = [(len(host.full_path(path)), None) for path in layout.pair_folders(dst)]
        same = _same_device(Stage(dst, self.prefix).folder, layout.pair_folders(dst))
        summed = [(sums.sizing.blocks.get("stage"), sums.stage_largest if same else sums.stage_need,
                   2 * (1 if same else sums.to_copy))]
        files.append((self.list_bytes, None))
        if shard:
            files.append((sums.progress_bytes(PROGRESS_LINE), None))
            files.append((journal_bytes(sums.to_copy), None))
        return [Place(Stage(dst, self.prefix).path, sums.stage_name or layout.NEW_DIGITS, Files(files, summed), 0,
                      True, folders=STAGE_FOLDERS - 1)]

    def _split_places(self, src, dst, options, bases):
        """The split lists of DST that --carry-splits writes: each source
        list's lines with the new names, after the lines of DST's list of
        that name that it lacks, which stands beside it a moment."""
        if not (options and options.carry_splits):
            return []
        # Distinct stand-ins for the new names, as long as they are.
        new_of = dict((base, self.prefix + "%0*x" % (layout.NEW_DIGITS, k)) for k, base in enumerate(bases))
        lists = {}
        for folder, name in source_lists(src):
            lists.setdefault(folder, []).append(name)
        places, sets_made = [], not os.path.isdir(os.path.join(dst, layout.IMAGE_SETS))
        for folder in sorted(lists):
            where = layout.split_folder(dst, folder)
            files, beside = [], []
            for name in lists[folder]:
                target = os.path.join(where, name)
                source = os.path.join(layout.split_folder(src, folder), name)
                data = carried(read_list(source), read_list(target), new_of)[0]
                before = file_size(target)
                files.append((len(data), before))
                beside.append(before or 0)
            places.append(Place(where, max(len(n) for n in lists[folder]), Files(files), PASS_INODES,
                                not os.path.isdir(where), beside, folders=1 if sets_made else 0))
            sets_made = False
        return places


def _growth(name_len, count, made, folder_bytes, block):
    """Bytes the folder grows by for count new entries, and the folders made."""
    if not folder_bytes:
        return 0        # this file system gives folders no blocks
    entry = rounded(ENTRY_HEAD + name_len, ENTRY_UNIT)
    return rounded(entry * count * HALF_FULL, block) + folder_bytes * (2 if made else 1)


def _need(place, folder_bytes, block):
    """(bytes, inodes) that the run takes in the place."""
    files = place.files.need(block)
    moment = sum(sorted((rounded(size, block) for size in place.beside), reverse=True)[:place.at_once])
    new = place.new_files()
    need = files + moment + _growth(place.name_len, new, place.made, folder_bytes, block) + \
        folder_bytes * place.folders
    return need, new + place.own_inodes + (1 if place.made else 0) + place.folders


class DeviceRoom(object):
    """What the run needs on one device and what it has there: the first
    folder it writes on it, the bytes and inodes it needs, the bytes and
    inodes free (inodes None where the file system does not count them)."""

    def __init__(self, folder, need, inodes, free, favail):
        self.folder, self.need, self.inodes, self.free, self.favail = folder, need, inodes, free, favail


def rooms(writes):
    """[DeviceRoom] of each device the run writes on, where the host tells."""
    devices = []      # [device, first folder on it, its Volume, bytes needed, inodes needed]
    for place in writes.places:
        try:
            where = host.nearest_existing(place.folder)
            device = os.stat(where).st_dev
            volume = host.Volume(where)
        except (OSError, AttributeError):
            continue
        need, inodes = _need(place, writes.folder_bytes.get(device, 0), volume.block)
        for entry in devices:
            if entry[0] == device:
                entry[3] += need
                entry[4] += inodes
                break
        else:
            devices.append([device, place.folder, volume, need, inodes])
    return [DeviceRoom(folder, need, inodes, volume.free, volume.favail if volume.files else None)
            for _, folder, volume, need, inodes in devices]


def space_and_inode_findings(writes):
    findings = []
    for room in rooms(writes):
        if room.need > room.free:
            findings.append((room.folder, "too little free space: %d bytes needed, %d free" % (room.need, room.free)))
        if room.favail is not None and room.inodes > room.favail:
            findings.append((room.folder, "too few free inodes: %d needed, %d free" % (room.inodes, room.favail)))
    return findings


def file_size_findings(writes):
    """A finding per file larger than the process may write (ulimit -f):
    the pairs' own, found as they were summed, and the rename list's."""
    limit = host.file_size_limit()
    if limit is None:
        return []
    findings = list(writes.sums.over_limit)
    list_size = writes.places[0].files.listed[0][0]
    if list_size > limit:
        findings.append((writes.list_path, "the rename list would hold %d bytes, %s" % (list_size, OVER_LIMIT % limit)))
    return findings


def room_findings(writes):
    return space_and_inode_findings(writes) + file_size_findings(writes)
