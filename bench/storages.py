"""Where the benchmark's datasets stand: each storage a folder that its
source datasets and the destination of every run go into, made when the
benchmark starts and taken away at its end, and what it is, for the
results.

- memory: a folder in memory-backed storage (/dev/shm, a tmpfs);
- tmpfs: a tmpfs of the benchmark's own, mounted under build/bench/, with
  inodes enough for a million pairs and their copy;
- disk: build/bench/data, on whatever file system holds build/;
- ext4: an ext4 image of the benchmark's own (a sparse file under
  build/bench/, default options but its inode tables made at once, so no
  background initialisation writes during the runs), loop-mounted; it
  holds only the benchmark's writes, so a run's syncfs waits for those
  alone. Without root, the disk under build/ where that is ext4.

A storage is added as a function of STORAGES: (its folder, what it is),
given the room it needs, and a list of what to undo at the end.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import machine

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.append(os.path.join(os.path.dirname(BENCH_DIR), "tests", "e2e", "support"))

from mounts import Mounts  # noqa: E402

BYTES_PER_INODE = 8192      # ext4's default is 16384: too few for a copy of tiny files
INODES = 6000000             # tmpfs's: a million pairs, their copy and the stages' links
# What the image leaves free on the disk that holds it, which others share.
MARGIN = 3 << 30


class Unavailable(Exception):
    """The storage cannot be had here; the message says why."""


def memory(args, room, undo):
    if not os.path.isdir(args.memory_dir) or machine.mount_of(args.memory_dir)[1] not in ("tmpfs", "ramfs"):
        raise Unavailable("%s is not a tmpfs" % args.memory_dir)
    root = tempfile.mkdtemp(prefix="marlstone-bench-", dir=args.memory_dir)
    undo.append(lambda: shutil.rmtree(root, ignore_errors=True))
    return root, "%s (tmpfs)" % root


def tmpfs(args, room, undo):
    """A tmpfs of the benchmark's own, with inodes for a million pairs and
    their copy (/dev/shm has about one for every 8 KiB of memory: 3 million
    here); without root, the memory folder."""
    if os.geteuid() != 0:
        root, what = memory(args, room, undo)
        return root, what + ", not a tmpfs of its own (no root to mount one)"
    work = os.path.join(args.out, "tmpfs")
    os.makedirs(work, exist_ok=True)
    mounts = Mounts(work, cannot=_cannot)
    options = "size=%d,nr_inodes=%d,mode=755" % (max(1 << 30, int(room * 1.3)), INODES)
    point = os.fsdecode(mounts.mount("mnt", "mount", "-t", "tmpfs", "-o", options, "tmpfs"))

    def unmount():
        mounts.unmount_all()
        shutil.rmtree(work, ignore_errors=True)
    undo.append(unmount)
    return point, "%s (a tmpfs of its own, %d inodes)" % (point, INODES)


def disk(args, room, undo):
    root = os.path.join(args.out, "data")
    os.makedirs(root, exist_ok=True)
    if not args.keep_data:
        undo.append(lambda: shutil.rmtree(root, ignore_errors=True))
    point, fstype = machine.mount_of(root)
    return root, "%s (%s on %s)" % (root, fstype, point)


def ext4(args, room, undo):
    if os.geteuid() != 0:
        root, what = disk(args, room, undo)
        if machine.mount_of(root)[1] != "ext4":
            raise Unavailable("no root to mount an ext4 image, and %s is not on ext4" % root)
        return root, what + ", not an image of its own (no root to mount one)"
    work = os.path.join(args.out, "ext4")
    os.makedirs(work, exist_ok=True)
    # As large as the largest cell needs, or as the disk has room for (the
    # cells that do not fit are left out, each with a note).
    free = shutil.disk_usage(work).free - MARGIN
    size = min(max(1 << 30, int(room * 1.3)), free)
    if size < 1 << 30:
        raise Unavailable("too little free space in %s for an image of 1 GiB" % work)
    mounts = Mounts(work, cannot=_cannot)
    shutil.rmtree(os.path.join(work, "mnt"), ignore_errors=True)
    mkfs = ["mkfs.ext4", "-q", "-F", "-i", str(BYTES_PER_INODE), "-E", "lazy_itable_init=0,lazy_journal_init=0"]
    point = os.fsdecode(mounts.image("mnt", size, mkfs, "mount", "-o", "loop"))

    def unmount():
        mounts.unmount_all()
        shutil.rmtree(work, ignore_errors=True)
    undo.append(unmount)
    host = machine.mount_of(work)
    return point, "%s (ext4 image of %d MiB, loop-mounted; its file on %s, %s)" % (
        point, size >> 20, host[0], host[1])


def _cannot(reason):
    raise Unavailable(reason)


STORAGES = {"memory": memory, "tmpfs": tmpfs, "disk": disk, "ext4": ext4}


def settle(root, storage):
    """Before a timed run: the last run's writes on disk, so that no run
    pays for another's (nothing to do in memory)."""
    if storage not in ("memory", "tmpfs"):
        subprocess.run(["sync", "-f", root], check=True)
