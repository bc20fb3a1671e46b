"""The launcher's own temporaries in a destination folder: a hidden folder
named as the job names its own (layout.temporaries_name, the first n free),
so that one left by a kill is known for what it is by the same rule; and
files replaced whole through them, put on disk a batch at a time before
they are renamed over the old ones."""
import errno
import itertools
import os
import shutil

from marlstone_copy import host
from marlstone_copy.formats import layout


def temporary_name(count, name):
    """The name of the count-th temporary of a folder, for the file name."""
    return "%d-%s" % (count, name)


class OwnTemporaries(object):
    """A hidden folder in `where`, made at the first temporary asked for and
    removed, with whatever it still holds, by close()."""

    def __init__(self, where):
        self.where = where
        self.folder = None
        self.count = 0

    def path(self, name):
        """A fresh path in the hidden folder for a temporary named after name."""
        if self.folder is None:
            for n in itertools.count():
                folder = os.path.join(self.where, layout.temporaries_name(os.getpid(), n))
                try:
                    os.mkdir(folder)
                except OSError as e:
                    if e.errno == errno.EEXIST:
                        continue
                    raise
                self.folder = folder
                break
        self.count += 1
        return os.path.join(self.folder, temporary_name(self.count, name))

    def close(self):
        if self.folder is not None:
            host.remove_tree(self.folder, ignore_errors=True)
            self.folder = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Replacements(object):
    """Files replaced whole through temporaries, so that a kill or a power
    cut leaves each file old or new, never part of one (or none, for a new
    file): add() writes a file's new bytes to a temporary at once; every
    `batch` files, and at flush(), the temporaries written are put on disk
    together (host.make_durable: one syncfs where the host has it,
    rather than a sync per file) and then renamed over their files.  A file
    keeps its permission bits.  add() and flush() return how many files
    that call replaced."""

    def __init__(self, temporaries, batch=1):
        self.temporaries, self.batch = temporaries, batch
        self.written = []

    def add(self, path, data):
        temporary = self.temporaries.path(os.path.basename(path))
        with open(temporary, "wb") as f:
            f.write(data)
        self.written.append((temporary, path))
        return self.flush() if len(self.written) >= self.batch else 0

    def flush(self):
        written, self.written = self.written, []
        if written:
            host.make_durable([self.temporaries.folder], [temporary for temporary, _ in written])
        for temporary, path in written:
            # The bits only once synced: where the host syncs file by file,
            # it opens each for writing, which a read-only one refuses.
            if os.path.exists(path):
                shutil.copymode(path, temporary)
            host.replace(temporary, path)
        return len(written)


def replace_whole(path, data, temporaries):
    """Replaces the file at path by data, synced before the rename."""
    Replacements(temporaries).add(path, data)


def replace_in_place(path, data):
    """replace_whole() through temporaries of their own beside path."""
    with OwnTemporaries(os.path.dirname(path) or os.curdir) as temporaries:
        replace_whole(path, data, temporaries)
