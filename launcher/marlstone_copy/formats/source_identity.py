"""The source of a run, as the run found it when it began: SRC's full path
and its listing, each pair's base name with the sizes of its two files.
It is kept beside the rename list (layout.source_name) for as long as the
list's records are that run's, and, for a run of shards, in their stage
folder (layout.STAGE_SOURCE) until their join moves it beside the list; a
resume, a shard and a join compare the SRC they are given with it
(check/same_source.py).  One JSON document, written whole through a
temporary and synced before it takes its name:

    {"version": 1, "src": the path, in hex,
     "pairs": [[the base name in hex, the annotation's size, the image's], ...],
     "shards": N of a run of shards, else null}

A size is null where the file was missing."""
import json
import os

from marlstone_copy import host
from marlstone_copy.formats import layout

VERSION = 1


class Listing(object):
    """A source's path and its pairs {base: (annotation size, image size)},
    in the order of its listing (bases); shards: the N of a run of shards,
    or None."""

    def __init__(self, path, bases, sizes, shards=None):
        self.path, self.bases, self.sizes, self.shards = path, list(bases), dict(sizes), shards

    @classmethod
    def of(cls, src, entries=None):
        """SRC's listing as it stands (entries: its annotations folder's
        entries, where already listed)."""
        if entries is None:
            entries = host.list_folder(layout.pair_folders(src)[0])
        bases = [layout.base_of(e) for e in entries]
        return cls(host.full_path(src), bases, ((b, _sizes(src, b)) for b in bases))

    def same_as(self, other):
        return self.sizes == other.sizes

    def document(self):
        return _bytes(self)


class ListedParts(object):
    """A source's listing as the check found it, to be kept: its path and
    the texts of its pairs' entries (pair_text), joined by commas a part at
    a time, so that nothing is kept per pair."""

    def __init__(self, path, parts, shards=None):
        self.path, self.parts, self.shards = path, parts, shards

    def document(self):
        empty = json.dumps({"version": VERSION, "src": self.path.encode("hex"), "shards": self.shards, "pairs": []},
                           separators=(",", ":"))
        at = empty.index('"pairs":[') + len('"pairs":[')
        return empty[:at] + ",".join(p for p in self.parts if p) + empty[at:]


def _sizes(src, base):
    found = []
    for path in layout.pair_paths(src, base):
        try:
            found.append(os.path.getsize(path))
        except OSError:
            found.append(None)
    return tuple(found)


def source_path(dst, prefix):
    """Where the source of the run whose records prefix's list holds is kept."""
    return os.path.join(dst, layout.source_name(prefix))


def _bytes(listing):
    return json.dumps({"version": VERSION, "src": listing.path.encode("hex"), "shards": listing.shards,
                       "pairs": [[b.encode("hex")] + list(listing.sizes[b]) for b in listing.bases]},
                      separators=(",", ":"))


def size_of(listing):
    """The bytes the document of listing takes."""
    return len(_bytes(listing))


def pair_text(base, sizes):
    """One pair's entry in the document: its base name in hex and the sizes
    of its two files (numbers)."""
    return '["%s",%d,%d]' % (base.encode("hex"), sizes[0], sizes[1])


def size_for(path, pairs_bytes, shards=None):
    """The bytes of the document of a listing of path whose pairs' entries
    take pairs_bytes (the sum of their pair_bytes)."""
    return size_of(Listing(path, [], {}, shards)) + max(0, pairs_bytes - 1)


def read(path):
    """The Listing kept at path, or None where none stands whole."""
    try:
        with open(path, "rb") as f:
            found = json.load(f)
        sizes = [(p[0].decode("hex"), (p[1], p[2])) for p in found["pairs"]]
        return Listing(found["src"].decode("hex"), [b for b, _ in sizes], sizes, found.get("shards"))
    except (EnvironmentError, ValueError, KeyError, TypeError, IndexError):
        return None


def _written(path, listing, folder=None):
    temporary = layout.part_path(path if folder is None else os.path.join(folder, os.path.basename(path)))
    try:
        with open(temporary, "wb") as f:
            f.write(listing.document())
            f.flush()
            os.fsync(f.fileno())
    except EnvironmentError:
        if os.path.lexists(temporary):
            os.unlink(temporary)
        raise
    return temporary


def write(path, listing):
    """Keeps listing at path, in place of what stood there."""
    host.replace(_written(path, listing), path)
    host.sync_folder(os.path.dirname(path) or os.curdir)


def write_first(path, listing, folder):
    """Keeps listing at path where none stands yet; returns the Listing kept
    there, this one or the one another process kept first.  It is written
    in folder first, a folder of this process's own."""
    temporary = _written(path, listing, folder)
    try:
        host.move_refusing(temporary, path)
    except OSError:
        os.unlink(temporary)
        return read(path)
    host.sync_folder(os.path.dirname(path) or os.curdir)
    return listing


def stage_source_path(dst, prefix):
    """Where the source of a run of shards of prefix is kept until their join."""
    return os.path.join(dst, layout.stage_name(prefix), layout.STAGE_SOURCE)


def kept(dst, prefix):
    """The Listing the run of prefix in dst began with (beside its list, or
    in its shards' stage folder), or None where it kept none."""
    return read(source_path(dst, prefix)) or read(stage_source_path(dst, prefix))
