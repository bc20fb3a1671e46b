"""The pairs that passed the check, summed as the destination's checks need
them, so that nothing is kept per pair: how many and their bytes, the
records the rename list takes for them, the last of the longest base names
(the run's longest paths), and for the room they take each copy rounded up
to the blocks of the device it lands on, the largest annotations (which
stand beside their rewrites a moment), a resume's stage, the files past the
file-size limit and, where --carry-splits asks, their base names.

Summed pair by pair (add) by the process that checks them, the launcher or
a share of the run, and merged (merge) where shares checked the parts of
one listing; what a share summed travels to the launcher as state()."""
import heapq
import os

from marlstone_copy import host
from marlstone_copy.check.trial_link import stage_copies
from marlstone_copy.formats import layout, source_identity
from marlstone_copy.formats.rename_list import record_bytes

# The pairs' entries of the source's listing joined into one text at a time.
LISTING_PART = 4096
OVER_LIMIT = "more than the file-size limit of %d (ulimit -f)"


def rounded(size, block):
    """size rounded up to whole blocks."""
    return -(-size // block) * block


def block_of(folder):
    """The block size of the volume that holds folder, or its nearest folder
    that stands; None where the host cannot tell."""
    try:
        return host.Volume(host.nearest_existing(folder)).block
    except (OSError, AttributeError):
        return None


def file_size(path):
    """The size of the file at path, or None where there is none."""
    try:
        return os.path.getsize(path)
    except OSError:
        return None


class Sizing(object):
    """What summing a pair needs to know of the run, read once before any
    pair: dst and prefix; growth, the bytes an annotation may grow by in
    --update-annotations; beside, how many of the largest annotations stand
    beside their rewrites at once (0 without that pass); blocks, the block
    size of the devices that take the copies of each pair file and a
    stage (None where the host cannot tell); limit, the file-size
    limit or None; stands, {base: (its annotation copy's size, its image
    copy's, None for one missing)} of the pairs whose copies a resume finds
    in DST (check/room_standing.py); listed, the bases the run's list
    records (None: those of stands); stage, whether the run copies through
    stages that link each pair's files, whose links reach SRC where reach;
    keep_bases, whether the base names are kept (--carry-splits)."""

    def __init__(self, dst, prefix, growth=0, beside=0, blocks=None, limit=None, stands=None, stage=False,
                 reach=True, keep_bases=False, listed=None):
        self.dst, self.prefix, self.growth, self.beside = dst, prefix, growth, beside
        self.blocks = blocks or {}
        self.limit, self.stands = limit, stands or {}
        self.listed = set(self.stands) if listed is None else listed
        self.stage, self.reach, self.keep_bases = stage, reach, keep_bases


class PairSums(object):
    """The sums of the pairs added, as the module says above.  needs and
    new: for each of layout.PAIR, the bytes the copies take in whole blocks
    beyond what recorded copies take there already, and the copies that are
    new files; stage_need, stage_largest and stage_name: what a stage's
    links take for the pairs it copies, what one pair's take at most, and
    its longest name; source_bytes: what the pairs take in the source's
    listing (formats/source_identity.py), and listing_parts their
    entries' texts, joined a part at a time; base_bytes: the bytes of the base
    names of the pairs to copy."""

    def __init__(self, sizing):
        self.sizing = sizing
        self.count = self.bytes = 0
        self.to_copy = self.list_bytes = 0
        self.longest = None         # (length, entry, base) of the last longest base name
        self.needs = [0 for _ in layout.PAIR]
        self.new = [0 for _ in layout.PAIR]
        self.beside = []            # a heap of the largest annotations' sizes
        self.stage_need = self.stage_largest = self.stage_name = 0
        self.source_bytes = self.base_bytes = 0
        self.listing_parts = []
        self._listing = []
        self.over_limit = []        # findings (path, what) of files past the file-size limit
        self.bases = [] if sizing.keep_bases else None
        self._blocks = [sizing.blocks.get(f) for f in layout.PAIR]

    def add(self, pair):
        """Adds a pair that passed the check (check/source.py's Pair)."""
        sizing = self.sizing
        self.count += 1
        self.bytes += pair.xml_size + pair.jpg_size
        if self.longest is None or len(pair.base) >= self.longest[0]:
            self.longest = (len(pair.base), pair.entry, pair.base)
        stands = sizing.stands.get(pair.base) if sizing.stands else None
        sizes = (pair.xml_size + sizing.growth, pair.jpg_size)
        text = source_identity.pair_text(pair.base, (pair.xml_size, pair.jpg_size))
        self.source_bytes += len(text) + 1
        self._listing.append(text)
        if len(self._listing) >= LISTING_PART:
            self._join_listing()
        if not sizing.listed or pair.base not in sizing.listed:
            self.list_bytes += record_bytes(pair.base, sizing.prefix)
        if stands is None:
            self.to_copy += 1
            self.base_bytes += len(pair.base)
            for k, block in enumerate(self._blocks):
                if block:
                    self.needs[k] += -(-sizes[k] // block) * block
                self.new[k] += 1
        else:
            # A copy that stands is there at its size; one cut short is
            # replaced by the whole copy.
            for k, before in enumerate(stands):
                block = self._blocks[k]
                if block:
                    self.needs[k] += max(0, rounded(sizes[k], block) - rounded(before or 0, block))
                if before is None:
                    self.new[k] += 1
        if sizing.beside:
            self._keep_largest([pair.xml_size])
        if sizing.stage and stands is None:
            self._add_to_stage(pair)
        if sizing.limit is not None:
            for path, size in ((pair.xml, pair.xml_size), (pair.jpg, pair.jpg_size)):
                if size > sizing.limit:
                    self.over_limit.append((path, "%d bytes, %s" % (size, OVER_LIMIT % sizing.limit)))
        if self.bases is not None:
            self.bases.append(pair.base)

    def _join_listing(self):
        if self._listing:
            self.listing_parts.append(",".join(self._listing))
            self._listing = []

    def _keep_largest(self, sizes):
        for size in sizes:
            if len(self.beside) < self.sizing.beside:
                heapq.heappush(self.beside, size)
            elif size > self.beside[0]:
                heapq.heapreplace(self.beside, size)

    def _add_to_stage(self, pair):
        """A resume's stage links each source file, or copies it where
        stage_copies() says; a link takes a block where its target does not
        fit in its inode."""
        block, this = self.sizing.blocks.get("stage"), 0
        for path, size in ((pair.xml, pair.xml_size), (pair.jpg, pair.jpg_size)):
            taken = size if stage_copies(path, self.sizing.reach) else len(host.full_path(path))
            if block:
                this += rounded(taken, block)
        self.stage_need += this
        self.stage_largest = max(self.stage_largest, this)
        self.stage_name = max(self.stage_name, len(os.path.basename(pair.xml)))

    def merge(self, other, position):
        """Adds the sums of other (of pairs listed apart from these);
        position(entry) gives an entry's place in the listing, which
        decides between longest base names of one length."""
        self.count += other.count
        self.bytes += other.bytes
        self.to_copy += other.to_copy
        self.list_bytes += other.list_bytes
        if other.longest is not None and (self.longest is None or other.longest[0] > self.longest[0] or (
                other.longest[0] == self.longest[0] and position(other.longest[1]) > position(self.longest[1]))):
            self.longest = other.longest
        self.needs = [a + b for a, b in zip(self.needs, other.needs)]
        self.new = [a + b for a, b in zip(self.new, other.new)]
        self._keep_largest(other.beside)
        self.stage_need += other.stage_need
        self.stage_largest = max(self.stage_largest, other.stage_largest)
        self.source_bytes += other.source_bytes
        self.base_bytes += other.base_bytes
        self._join_listing()
        other._join_listing()
        self.listing_parts += other.listing_parts
        self.stage_name = max(self.stage_name, other.stage_name)
        self.over_limit += other.over_limit
        if self.bases is not None:
            self.bases += other.bases

    def progress_bytes(self, per_line):
        """The bytes of a progress line per pair to copy, each per_line
        beside its base name."""
        return self.to_copy * per_line + self.base_bytes

    def longest_base(self):
        return self.longest[2] if self.longest is not None else None

    def listing(self):
        """The texts of the pairs' entries in the source's listing, in parts."""
        self._join_listing()
        return self.listing_parts

    def state(self):
        """The sums as plain values, for another process."""
        self._join_listing()
        return dict((k, v) for k, v in vars(self).items() if k not in ("sizing", "_blocks"))

    @classmethod
    def from_state(cls, sizing, state):
        sums = cls(sizing)
        vars(sums).update(state)
        return sums
