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
import time

import pytest

import processes

PAGE = 4096
# How long a mount or an unmount may take, and how long a mount may stay
# busy after its test.
MOUNTING = 120
BUSY_WAIT = 30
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
        """Unmounts one of the mounts made (before any made after it).  A
        mount that the system still holds busy a while (its writeback) is
        tried again until BUSY_WAIT seconds have passed, then detached, so
        that a later run finds no mount of this one's left."""
        self.made.remove(where)
        deadline = time.monotonic() + BUSY_WAIT
        while subprocess.run(["umount", where], stderr=subprocess.PIPE, timeout=MOUNTING).returncode != 0:
            if time.monotonic() > deadline:
                subprocess.run(["umount", "--lazy", where], check=True, timeout=MOUNTING)
                return
            time.sleep(0.2)

    def unmount_all(self):
        """Unmounts every mount made, once the test's processes are ended
        (a run still writing there keeps it busy)."""
        processes.end_all(processes.token())
        while self.made:
            self.unmount(self.made[-1])
