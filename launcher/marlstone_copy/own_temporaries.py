"""The launcher's own temporaries in a destination folder: a hidden folder
named as the job names its own, `.marlstone-<pid>-<n>` (the first n free),
so that one left by a kill is known for what it is by the same rule."""
import errno
import itertools
import os
import shutil
import stat

from marlstone_copy.windows_files import move_file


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
                folder = os.path.join(self.where, ".marlstone-%d-%d" % (os.getpid(), n))
                try:
                    os.mkdir(folder)
                except OSError as e:
                    if e.errno == errno.EEXIST:
                        continue
                    raise
                self.folder = folder
                break
        self.count += 1
        return os.path.join(self.folder, "%d-%s" % (self.count, name))

    def close(self):
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None


def replace_whole(path, data, temporaries):
    """Replaces the file at path by data through a temporary written whole
    and renamed over it, so that a kill leaves the old file or the new one
    (or none, for a new file); a file keeps its permission bits."""
    temporary = temporaries.path(os.path.basename(path))
    with open(temporary, "wb") as f:
        f.write(data)
    if os.path.exists(path):
        shutil.copymode(path, temporary)
    rename_over(temporary, path)


def rename_over(source, target):
    """Renames source to target, replacing a target that stands in the same
    step: the name holds the old file or the new one at every moment."""
    if os.name != "nt":
        os.rename(source, target)
        return
    # Windows refuses to replace a read-only file: the old one is made
    # writable first (its bytes stay whole under the name meanwhile); the
    # new one has the old one's bits from its temporary.
    if os.path.exists(target) and not os.access(target, os.W_OK):
        os.chmod(target, stat.S_IREAD | stat.S_IWRITE)
    move_file(source, target, replace=True)
