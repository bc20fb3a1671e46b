"""The bytes of the source pairs a run copied, for its closing line and a
share's report: read from SRC as the files stand now (a file that is gone
counts nothing)."""
import os

from marlstone_copy.formats import layout


def copied_bytes(src, entries):
    """The bytes of the source pairs of entries (of SRC/Annotations)."""
    total = 0
    for entry in entries:
        for path in layout.pair_paths(src, layout.base_of(entry)):
            try:
                total += os.path.getsize(path)
            except OSError:
                pass
    return total
