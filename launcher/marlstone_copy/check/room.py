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
stage (a resume, --jobs, --shard), its folders and links, which go as
their pairs are copied.  What stands a moment: a file that a pass rewrites
stands beside its rewrite until the rewrite takes its name, a batch of
annotations at a time (one split list), so the largest of them count once
more.  Not counted: a resume's mends, which rewrite the list and DST's
split lists only where they drop the records of damaged pairs; where they
find no room, the resume stops before its job, with the list as it was."""
import os
from xml.sax.saxutils import escape

from marlstone_copy import host
from marlstone_copy.check.room_standing import Standing
from marlstone_copy.check.trial_link import links_reach, stage_copies
from marlstone_copy.formats import layout, source_identity
from marlstone_copy.formats.annotation_fields import FIELDS
from marlstone_copy.formats.journal import journal_bytes
from marlstone_copy.formats.rename_list import record_bytes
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
PAIR_FILES = list(layout.PAIR)


def _same_device(folder, others):
    """Whether the folder (or the nearest one that stands) is on the device
    of every one of others."""
    try:
        device = os.stat(host.nearest_existing(folder)).st_dev
        return all(os.stat(host.nearest_existing(o)).st_dev == device for o in others)
    except (OSError, AttributeError):
        return False


class Place(object):
    """What the run writes in one folder: files [(the size a file ends at,
    the size it has there before the run, or None for a new file)], under
    names of at most name_len bytes; the sizes of the files that stand
    there for a moment beside their rewrites; whether the run makes the
    folder, the folders it makes inside it beyond its hidden folder, and
    the inodes it takes there beyond its files and folders."""

    def __init__(self, folder, name_len, files, own_inodes, made, beside=(), folders=0, at_once=1):
        self.folder, self.name_len, self.files = folder, name_len, files
        self.own_inodes, self.made = own_inodes, made
        self.beside, self.folders = list(beside), folders
        self.at_once = at_once      # how many of beside stand at one moment

    def new_files(self):
        return sum(1 for _, before in self.files if before is None)


def _size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return None


class Writes(object):
    """What the run writes where (Place), for the pairs that passed the
    check: in dst the rename list and the run journal, in its two folders
    the copies, and what the options ask for (resume, update_annotations,
    carry_splits; None: the job alone); made tells which of dst's folders
    the job makes, probes what an empty folder takes where the writes land
    (write_probe)."""

    def __init__(self, src, dst, pairs, prefix, made, probes, options=None):
        self.list_path = layout.list_path(dst, prefix)
        self.pairs, self.prefix = pairs, prefix
        self.update = bool(options and options.update_annotations)
        resume = bool(options and options.resume)
        # A resume adds only what DST lacks: the copies, records and names
        # of the pairs the stopped run does not hold.
        standing = Standing(dst, prefix, pairs) if resume else None
        self.stands = standing.stands if resume else {}
        to_copy = [p for p in pairs if p.base not in self.stands]
        listed = standing.listed if resume else set()
        self.list_bytes = sum(record_bytes(p.base, prefix) for p in pairs if p.base not in listed)
        before = _size(self.list_path) if resume else None
        journal_path = os.path.join(dst, layout.journal_name(prefix))
        journaled = _size(journal_path) if resume else None
        source_file = os.path.join(dst, layout.source_name(prefix))
        listing = source_identity.Listing(host.full_path(src), [p.base for p in pairs],
                                          ((p.base, (p.xml_size, p.jpg_size)) for p in pairs))
        kept = source_identity.read(source_file) if resume else None
        # The listing is written anew beside the one that stands, unless a
        # resume finds it as the run kept it.
        rewritten = [] if kept is not None and kept.same_as(listing) else [_size(source_file) or 0]
        root_names = max(len(os.path.basename(self.list_path)), len(layout.part_path(layout.source_name(prefix))))
        root = Place(dst, root_names,
                     [(self.list_bytes + (before or 0), before),
                      (journal_bytes(len(to_copy)) + (journaled or 0), journaled),
                      (source_identity.size_of(kept if not rewritten else listing), _size(source_file))],
                     0, made.get(dst, False), beside=rewritten)
        xml_dir, jpg_dir = layout.pair_folders(dst)
        self.places = [root,
                       Place(xml_dir, layout.new_name_length(prefix) + len(layout.XML.ext),
                             self._copies(layout.XML, [p.xml_size + self._annotation_growth() for p in pairs]),
                             JOB_INODES_PER_FOLDER, made.get(xml_dir, False),
                             [p.xml_size for p in pairs] if self.update else (), at_once=REWRITTEN_AT_ONCE),
                       Place(jpg_dir, layout.new_name_length(prefix) + len(layout.JPG.ext),
                             self._copies(layout.JPG, [p.jpg_size for p in pairs]),
                             JOB_INODES_PER_FOLDER, made.get(jpg_dir, False))]
        if to_copy:
            self.places += self._stages(src, dst, to_copy, options)
        self.places += self._split_places(src, dst, options)
        self.folder_bytes = {}
        for where, found in probes.items():
            try:
                self.folder_bytes[os.stat(where).st_dev] = found.folder_bytes
            except OSError:
                pass

    def _annotation_growth(self):
        """The most an annotation grows by when --update-annotations edits
        it: each field it edits names the new image, where it named at
        least one character before."""
        if not self.update:
            return 0
        new_image = layout.widest_new_name(self.prefix) + layout.JPG.ext
        return len(FIELDS) * WIDEST_CHARACTER * len(escape(new_image))

    def _copies(self, pair_file, sizes):
        """The files of the copies in one folder, each at its size in sizes
        (in the pairs' order): a copy that stands already is there at its
        size (one cut short is replaced by the whole copy)."""
        at = PAIR_FILES.index(pair_file)
        return [(size, self.stands[p.base][at] if p.base in self.stands else None)
                for p, size in zip(self.pairs, sizes)]

    def _stages(self, src, dst, to_copy, options):
        """The stages the job copies through: a resume's, or with --jobs or
        --shard one per share.  A stage links each source file to copy (or
        copies it, where stage_copies() says), and each link goes once its
        pair is copied: on the device of the copies, what the links take
        is never more than the copies that replace them, but for one
        pair's; elsewhere all of them stand at the start.  The records of
        its job, and a share's progress lines, come on top."""
        resume = bool(options and options.resume)
        shares = options.shard[1] if getattr(options, "shard", None) else getattr(options, "jobs", 1)
        if not resume and shares <= 1:
            return []
        count = 1 if getattr(options, "shard", None) else max(shares, 1)
        reach = links_reach(src, dst)
        files = [(p.xml, p.xml_size) for p in to_copy] + [(p.jpg, p.jpg_size) for p in to_copy]
        links = [(size if stage_copies(path, reach) else len(host.full_path(path)), None) for path, size in files]
        if _same_device(Stage(dst, self.prefix).folder, layout.pair_folders(dst)):
            links = sorted(links, reverse=True)[:len(layout.PAIR)]
        links += [(len(host.full_path(path)), None) for path in layout.pair_folders(dst)]
        names = max(len(os.path.basename(p.xml)) for p in to_copy)
        lines = [(self.list_bytes // count, None)]
        if shares > 1:
            lines.append((sum(PROGRESS_LINE + len(p.base) for p in to_copy) // count + 1, None))
            lines.append((journal_bytes(len(to_copy) // count + 1), None))
        return [Place(Stage(dst, self.prefix, None if count == 1 else k).path, names, links + lines, 0, True,
                      folders=STAGE_FOLDERS - 1) for k in range(count)]

    def _split_places(self, src, dst, options):
        """The split lists of DST that --carry-splits writes: each source
        list's lines with the new names, after the lines of DST's list of
        that name that it lacks, which stands beside it a moment."""
        if not (options and options.carry_splits):
            return []
        # Distinct stand-ins for the new names, as long as they are.
        new_of = dict((p.base, self.prefix + "%0*x" % (layout.NEW_DIGITS, k)) for k, p in enumerate(self.pairs))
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
                before = _size(target)
                files.append((len(data), before))
                beside.append(before or 0)
            places.append(Place(where, max(len(n) for n in lists[folder]), files, PASS_INODES,
                                not os.path.isdir(where), beside, folders=1 if sets_made else 0))
            sets_made = False
        return places


def _rounded(size, block):
    return -(-size // block) * block


def _growth(name_len, count, made, folder_bytes, block):
    """Bytes the folder grows by for count new entries, and the folders made."""
    if not folder_bytes:
        return 0        # this file system gives folders no blocks
    entry = _rounded(ENTRY_HEAD + name_len, ENTRY_UNIT)
    return _rounded(entry * count * HALF_FULL, block) + folder_bytes * (2 if made else 1)


def _need(place, folder_bytes, block):
    """(bytes, inodes) that the run takes in the place."""
    files = sum(max(0, _rounded(size, block) - _rounded(before or 0, block)) for size, before in place.files)
    moment = sum(sorted((_rounded(size, block) for size in place.beside), reverse=True)[:place.at_once])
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
    """A finding per file larger than the process may write (ulimit -f)."""
    limit = host.file_size_limit()
    if limit is None:
        return []
    over = "more than the file-size limit of %d (ulimit -f)" % limit
    findings = [(path, "%d bytes, %s" % (size, over))
                for p in writes.pairs for path, size in ((p.xml, p.xml_size), (p.jpg, p.jpg_size))
                if size > limit]
    list_size = writes.places[0].files[0][0]
    if list_size > limit:
        findings.append((writes.list_path, "the rename list would hold %d bytes, %s" % (list_size, over)))
    return findings


def room_findings(writes):
    return space_and_inode_findings(writes) + file_size_findings(writes)
