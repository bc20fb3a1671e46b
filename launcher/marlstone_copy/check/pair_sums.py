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
from marlstone_copy.formats import layout
from marlstone_copy.formats.rename_list import record_bytes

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
    resume's stage (None where the host cannot tell); limit, the file-size
    limit or None; recorded, {base: new name} of the records a resume keeps;
    stage, whether the run copies through a stage of its own (a resume),
    whose links reach SRC where reach; keep_bases, whether the base names
    are kept (--carry-splits)."""

    def __init__(self, dst, prefix, growth=0, beside=0, blocks=None, limit=None, recorded=None, stage=False,
                 reach=True, keep_bases=False):
        self.dst, self.prefix, self.growth, self.beside = dst, prefix, growth, beside
        self.blocks = blocks or {}
        self.limit, self.recorded = limit, recorded or {}
        self.stage, self.reach, self.keep_bases = stage, reach, keep_bases


class PairSums(object):
    """The sums of the pairs added, as the module says above.  needs and
    new: for each of layout.PAIR, the bytes the copies take in whole blocks
    beyond what recorded copies take there already, and the copies that are
    new files; stage_need and stage_name: what a resume's stage takes for
    the pairs it copies, and its longest name."""

    def __init__(self, sizing):
        self.sizing = sizing
        self.count = self.bytes = 0
        self.to_copy = self.list_bytes = 0
        self.longest = None         # (length, entry, base) of the last longest base name
        self.needs = [0 for _ in layout.PAIR]
        self.new = [0 for _ in layout.PAIR]
        self.beside = []            # a heap of the largest annotations' sizes
        self.stage_need = self.stage_name = 0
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
        new = sizing.recorded.get(pair.base) if sizing.recorded else None
        sizes = (pair.xml_size + sizing.growth, pair.jpg_size)
        if new is None:
            self.to_copy += 1
            self.list_bytes += record_bytes(pair.base, sizing.prefix)
            for k, block in enumerate(self._blocks):
                if block:
                    self.needs[k] += -(-sizes[k] // block) * block
                self.new[k] += 1
        else:
            for k, f in enumerate(layout.PAIR):
                before, block = file_size(f.path(sizing.dst, new)), self._blocks[k]
                if block:
                    self.needs[k] += max(0, rounded(sizes[k], block) - rounded(before or 0, block))
                if before is None:
                    self.new[k] += 1
        if sizing.beside:
            self._keep_largest([pair.xml_size])
        if sizing.stage and new is None:
            self._add_to_stage(pair)
        if sizing.limit is not None:
            for path, size in ((pair.xml, pair.xml_size), (pair.jpg, pair.jpg_size)):
                if size > sizing.limit:
                    self.over_limit.append((path, "%d bytes, %s" % (size, OVER_LIMIT % sizing.limit)))
        if self.bases is not None:
            self.bases.append(pair.base)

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
        block = self.sizing.blocks.get("stage")
        for path, size in ((pair.xml, pair.xml_size), (pair.jpg, pair.jpg_size)):
            taken = size if stage_copies(path, self.sizing.reach) else len(host.full_path(path))
            if block:
                self.stage_need += rounded(taken, block)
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
        self.stage_name = max(self.stage_name, other.stage_name)
        self.over_limit += other.over_limit
        if self.bases is not None:
            self.bases += other.bases

    def longest_base(self):
        return self.longest[2] if self.longest is not None else None

    def state(self):
        """The sums as plain values, for another process."""
        return dict((k, v) for k, v in vars(self).items() if k not in ("sizing", "_blocks"))

    @classmethod
    def from_state(cls, sizing, state):
        sums = cls(sizing)
        vars(sums).update(state)
        return sums
