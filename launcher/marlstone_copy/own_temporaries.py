"""The launcher's own temporaries in a destination folder: a hidden folder
named as the job names its own (layout.temporaries_name, the first n free),
so that one left by a kill is known for what it is by the same rule; and
a file replaced whole through one of them."""
import errno
import itertools
import os
import shutil

from marlstone_copy import host_files, layout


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
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def replace_whole(path, data, temporaries):
    """Replaces the file at path by data through a temporary written whole
    and renamed over it, so that a kill leaves the old file or the new one
    (or none, for a new file); a file keeps its permission bits."""
    temporary = temporaries.path(os.path.basename(path))
    with open(temporary, "wb") as f:
        f.write(data)
    if os.path.exists(path):
        shutil.copymode(path, temporary)
    host_files.replace(temporary, path)


def replace_in_place(path, data):
    """replace_whole() through temporaries of their own beside path."""
    with OwnTemporaries(os.path.dirname(path) or os.curdir) as temporaries:
        replace_whole(path, data, temporaries)
