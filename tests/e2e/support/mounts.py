"""File systems of their own for a test: a mount (a tmpfs with its options,
or a small one with just so many pages free) or an image file made and
mounted (ext4 on a loop device, FAT through FUSE; the image in another of
these mounts where asked), each unmounted when the test ends (or before,
by unmount()), the last made first, and skipping the test, with the
reason, where it cannot be made (not root, no such tool or kernel
support)."""
import errno
import os
import subprocess

import pytest

PAGE = 4096
# How long a mount or an unmount may take.
MOUNTING = 120
SMALL_TMPFS = ("-t", "tmpfs", "-o", "size=64k,mode=755", "tmpfs")


def leave_free_pages(mount, free_pages):
    """Fills the fresh file system at mount (with the file `filler`) until
    it has just free_pages pages free."""
    filler = os.path.join(os.fsencode(mount), b"filler")
    with open(filler, "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\0" * PAGE)
        except OSError as exc:
            assert exc.errno == errno.ENOSPC
    os.truncate(filler, os.path.getsize(filler) // PAGE * PAGE - free_pages * PAGE)


class Mounts:
    def __init__(self, root, cannot=pytest.skip):
        """cannot(reason): what stands where a mount cannot be made (the
        test skips; a script outside the suite raises)."""
        self.root = os.fsencode(root)
        self.cannot = cannot
        self.made = []

    def _run(self, cmd):
        done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=MOUNTING)
        if done.returncode != 0:
            self.cannot("%s: %s" % (os.fsdecode(cmd[0]), done.stdout.decode(errors="replace")))

    def mount(self, name, *how):
        """A fresh mount at root/name: the command `how` with that folder last."""
        if os.geteuid() != 0:
            self.cannot("mounting needs root")
        where = os.path.join(self.root, os.fsencode(name))
        os.mkdir(where)
        self._run(list(how) + [where])
        self.made.append(where)
        return where

    def small_device(self, name, free_pages):
        """A fresh tmpfs at root/name with just free_pages pages free."""
        where = self.mount(name, "mount", *SMALL_TMPFS)
        leave_free_pages(where, free_pages)
        return where

    def image_file(self, name, folder=None):
        """Where image(name, ..., folder=folder) puts its image file."""
        return os.path.join(folder or self.root, os.fsencode(name) + b".img")

    def image(self, name, size, mkfs, *how, folder=None):
        """An image of size bytes (sparse) made by the command mkfs (the
        image last) in folder (root by default), mounted at root/name by
        `how` (then the image, then the folder)."""
        if os.geteuid() != 0:
            self.cannot("mounting needs root")
        image = self.image_file(name, folder)
        with open(image, "wb") as f:
            f.truncate(size)
        self._run(list(mkfs) + [image])
        return self.mount(name, *(list(how) + [image]))

    def unmount(self, where):
        """Unmounts one of the mounts made (before any made after it)."""
        self.made.remove(where)
        subprocess.run(["umount", where], check=True, timeout=MOUNTING)

    def unmount_all(self):
        while self.made:
            subprocess.run(["umount", self.made.pop()], check=True, timeout=MOUNTING)
