"""The source listing handed down to a share's job: the launcher lists
SRC/Annotations once and gives each share its part, and the job, which
lists that folder once through the host's os.listdir, is given that part
in its place while it runs (the one seam, as run/names.py's is for its
names).  So a share copies its own pairs from SRC itself, in the order of
the launcher's listing, with no folder of links to make and remove."""
import contextlib
import os

from marlstone_copy.formats import layout


@contextlib.contextmanager
def handed_listing(src, entries):
    """While the block runs, the listing of SRC/Annotations (as the job
    spells it, from src) is entries; every other listing is the host's."""
    folder = layout.pair_folders(src)[0]
    real = os.listdir

    def listdir(path):
        if path == folder:
            return list(entries)
        return real(path)
    os.listdir = listdir
    try:
        yield
    finally:
        os.listdir = real
