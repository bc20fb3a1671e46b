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


def copied(count, entries, seconds, src):
    """What the job copied: count pairs of entries (of SRC/Annotations),
    their bytes read from src (a resumed job copies from a stage of links
    to them), and the time it took."""
    return "copied %s, %d bytes, in %.2f s" % (counted(count, "pair"), copied_bytes(src, entries), seconds)


def closing_line(count, entries, seconds, list_path, src):
    """copied(), and list_path: the rename list that holds the records."""
    return "%s; the rename list is %s" % (copied(count, entries, seconds, src), list_path)
