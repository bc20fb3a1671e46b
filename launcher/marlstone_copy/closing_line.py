"""The line that ends a run that succeeded: the pairs copied, their bytes,
the time the job took, and the rename list's path."""
import os

from marlstone_copy import layout
from marlstone_copy.messages import counted


def copied_bytes(src, entries):
    """The bytes of the source pairs of entries (of SRC/Annotations), as
    they stand now; a file that is gone counts nothing."""
    total = 0
    for entry in entries:
        for path in layout.pair_paths(src, layout.base_of(entry)):
            try:
                total += os.path.getsize(path)
            except OSError:
                pass
    return total


def copied(count, entries, seconds, src, known_bytes=None):
    """What the job copied: count pairs of entries (of SRC/Annotations),
    their bytes (known_bytes where the job's processes counted them, else
    read from src: a resumed job copies from a stage of links to them), and
    the time it took."""
    total = copied_bytes(src, entries) if known_bytes is None else known_bytes
    return "copied %s, %d bytes, in %.2f s" % (counted(count, "pair"), total, seconds)


def closing_line(count, entries, seconds, list_path, src, known_bytes=None):
    """copied(), and list_path: the rename list that holds the records."""
    return "%s; the rename list is %s" % (copied(count, entries, seconds, src, known_bytes), list_path)
