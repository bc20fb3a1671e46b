"""Power cuts as snapshots of what reached a disk: DST's file system is an
image loop-mounted for the run (ext4 in the suite; xfs and btrfs too in
bench/power_cut_survey.py), whose image file stands on an outer file
system that can be frozen, an ext4 image of its own loop-mounted in the
test's folder (the build's temporaries may be on tmpfs, which cannot be
frozen, or on the machine's root, which no test may freeze).

A snapshot is one instant of the image's disk: the outer file system is
frozen (fsfreeze -f, which writes back all that the image's loop device has
handed it and holds every later write), the image file copied, sparse, to
the test's folder, and the outer one thawed.  What the inner file system
had not yet written to its device (dirty pages, a journal not yet
committed) is not in the copy, as after a power cut.  A snapshot is then
repaired as a restart would: mounted once where the file system replays
its log at mount (xfs, btrfs), then checked by its own tool (e2fsck -fy,
xfs_repair, btrfs check --repair), and mounted for the test to judge.

It needs root, loop devices, fsfreeze and the file system's tools; what is
missing is handed to the Mounts' `cannot` (the suite skips, with the
reason).  Mounts are made and unmounted through Mounts (support/mounts.py),
but for the mount that begins a repair, whose failure is the repair's to
meet."""
import dataclasses
import os
import re
import shutil
import subprocess

from launcher_run import JOURNAL, SOURCE

MIB = 1 << 20


def _run(cmd):
    """(exit code, output) of cmd."""
    done = subprocess.run([os.fsencode(c) for c in cmd], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    return done.returncode, done.stdout.decode(errors="replace")


class RepairFailed(Exception):
    """The file system's own tool could not repair a snapshot."""


def _replay_at_mount(mounts, image, name):
    """Mounts and unmounts the image, as a restart does first: xfs and btrfs
    replay their logs at mount, and their tools refuse or ignore a log
    left unreplayed.  The transcript's line."""
    where = os.path.join(mounts.root, os.fsencode(name))
    os.mkdir(where)
    try:
        code, out = _run(["mount", "-o", "loop", image, where])
        if code == 0:
            _run(["umount", where])
        return "mount to replay the log: exit %d%s" % (code, out.strip() and ": " + out.strip())
    finally:
        os.rmdir(where)


def _repair_ext4(mounts, image, name):
    code, out = _run(["e2fsck", "-fy", image])
    if code > 2:        # 1 and 2: errors found and mended
        raise RepairFailed("e2fsck -fy: exit %d\n%s" % (code, out))
    return "e2fsck -fy: exit %d" % code


def _repair_xfs(mounts, image, name):
    told = [_replay_at_mount(mounts, image, name)]
    code, out = _run(["xfs_repair", image])
    told.append("xfs_repair: exit %d" % code)
    if code == 2:       # a log it cannot replay, which only -L then drops
        code, out = _run(["xfs_repair", "-L", image])
        told.append("xfs_repair -L: exit %d" % code)
    if code != 0:
        raise RepairFailed("%s\n%s" % ("; ".join(told), out))
    return "; ".join(told)


def _repair_btrfs(mounts, image, name):
    told = [_replay_at_mount(mounts, image, name)]
    # --force: no 10 s pause before repairing (the image is not mounted).
    code, out = _run(["btrfs", "check", "--repair", "--force", image])
    told.append("btrfs check --repair: exit %d" % code)
    if code != 0:
        raise RepairFailed("%s\n%s" % ("; ".join(told), out))
    return "; ".join(told)


@dataclasses.dataclass(frozen=True)
class FileSystem:
    name: str
    mkfs: tuple         # the command that makes it, the image last
    least_bytes: int    # the smallest image its mkfs takes
    repair: object      # (mounts, image, a scratch name) -> transcript; raises RepairFailed
    tools: tuple        # the commands it needs


FILE_SYSTEMS = {
    "ext4": FileSystem("ext4", ("mkfs.ext4", "-q", "-F"), 16 * MIB, _repair_ext4,
                       ("mkfs.ext4", "e2fsck")),
    "xfs": FileSystem("xfs", ("mkfs.xfs", "-q", "-f"), 300 * MIB, _repair_xfs,
                      ("mkfs.xfs", "xfs_repair")),
    "btrfs": FileSystem("btrfs", ("mkfs.btrfs", "-q", "-f"), 128 * MIB, _repair_btrfs,
                        ("mkfs.btrfs", "btrfs")),
}


class CutDisk(object):
    """DST's file system, an image of `kind` of size bytes, mounted at
    mounts.root/disk, whose image file stands on the outer file system at
    mounts.root/outer; snapshot() takes one instant of its disk."""

    OUTER_SPARE = 64 * MIB

    def __init__(self, mounts, kind="ext4", size=256 * MIB):
        self.mounts = mounts
        self.fs = FILE_SYSTEMS[kind]
        for tool in ("fsfreeze", "losetup") + self.fs.tools:
            if shutil.which(tool) is None:
                mounts.cannot("%s is missing (scripts/setup.sh installs it)" % tool)
        self.outer = mounts.image("outer", size + self.OUTER_SPARE, ["mkfs.ext4", "-q", "-F"],
                                  "mount", "-o", "loop,noatime")
        self.image = mounts.image_file("disk", folder=self.outer)
        self.mount = mounts.image("disk", max(size, self.fs.least_bytes), list(self.fs.mkfs),
                                  "mount", "-o", "loop", folder=self.outer)
        self.taken = 0
        code, out = _run(["fsfreeze", "-f", self.outer])
        if code != 0:
            mounts.cannot("fsfreeze: %s" % out.strip())
        self._thaw()

    def _thaw(self):
        code, out = _run(["fsfreeze", "-u", self.outer])
        assert code == 0, "fsfreeze -u %s: %s" % (os.fsdecode(self.outer), out)

    def snapshot(self):
        """The path of a sparse copy of the image as its disk holds it now."""
        self.taken += 1
        path = os.path.join(self.mounts.root, b"cut%d.img" % self.taken)
        code, out = _run(["fsfreeze", "-f", self.outer])
        assert code == 0, "fsfreeze -f %s: %s" % (os.fsdecode(self.outer), out)
        try:
            code, out = _run(["cp", "--sparse=always", self.image, path])
        finally:
            self._thaw()
        assert code == 0, "cp: %s" % out
        return path

    def close(self):
        """Unmounts the disk and the outer file system: snapshots are judged
        without them (a btrfs snapshot would share the fsid of the disk)."""
        for where in (self.mount, self.outer):
            if where in self.mounts.made:
                self.mounts.unmount(where)

    def remove(self):
        """Unmounts both and removes the outer image, which holds the disk's."""
        self.close()
        os.unlink(self.mounts.image_file("outer"))


class Restarted(object):
    """A snapshot repaired as after a restart and mounted at
    mounts.root/<its name>: `where` while the block runs, `repair` the
    tool's transcript.  The mount and the snapshot go when it ends."""

    def __init__(self, mounts, fs, snapshot):
        self.mounts, self.fs, self.snapshot = mounts, fs, snapshot
        self.name = os.path.splitext(os.path.basename(os.fsdecode(snapshot)))[0]
        self.where = None
        self.repair = None

    def __enter__(self):
        self.repair = self.fs.repair(self.mounts, self.snapshot, self.name + "-replay")
        self.where = self.mounts.mount(self.name, "mount", "-o", "loop", self.snapshot)
        return self

    def __exit__(self, *exc):
        if self.where in self.mounts.made:
            self.mounts.unmount(self.where)
        os.rmdir(self.where)
        os.unlink(self.snapshot)


# --- after the restart ----------------------------------------------------------

_RUN_LINE = re.compile(rb"^(run \d+ )\S+$", re.M)
BOOT_BEFORE = b"the-boot-before-the-cut"


def as_after_a_restart(dst):
    """Gives every run that DST's journals record another boot than this
    one, as the machine's next boot finds them (a DST that the cut left
    without is left to the resume to name)."""
    for name in os.listdir(dst) if os.path.isdir(dst) else []:
        if name.startswith(JOURNAL):
            path = os.path.join(dst, name)
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:
                f.write(_RUN_LINE.sub(lambda m: m.group(1) + BOOT_BEFORE, data))


def list_records(data, prefix=b""):
    """[(old, new)] of a rename list's bytes, read strictly as the
    launcher writes them on Linux (old padded to 30, " -> ", the prefix
    and 8 hex digits, "\n"); raises ValueError naming the first line that
    is no record."""
    if data and not data.endswith(b"\n"):
        raise ValueError("the list ends in a record cut short: %r" % data[-60:])
    found = []
    for number, line in enumerate(data.split(b"\n")[:-1], 1):
        left, _, new = line.rpartition(b" -> ")
        old = left.rstrip(b" ")
        if not (old and left == old.ljust(30) and new.startswith(prefix)
                and re.fullmatch(rb"[0-9a-f]{8}", new[len(prefix):])):
            raise ValueError("line %d is no record: %r" % (number, line[:80]))
        found.append((old, new))
    return found


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def not_whole(src, dst, prefix=b"", annotation=None, also=(), journal_ok=False):
    """Why dst does not hold every pair of src whole, once: lines, none
    where it does.  Whole once: one record per source pair in
    dst/<prefix>rename.txt, each naming copies that hold their sources'
    bytes (the annotation as annotation(old, new, source bytes) gives it,
    where given), every new name distinct, and beside them nothing in
    Annotations and JPEGImages (no copy left unrecorded, no hidden folder)
    and nothing in dst but those folders, the list and the source's listing
    kept beside it, `also` and, where journal_ok, the run journal."""
    src, dst = os.fsencode(src), os.fsencode(dst)
    data = _read(os.path.join(dst, prefix + b"rename.txt"))
    if data is None:
        return ["%s: no rename list" % os.fsdecode(dst)]
    try:
        records = list_records(data, prefix)
    except ValueError as e:
        return ["%s: %s" % (os.fsdecode(dst), e)]
    problems = []
    sources = sorted(os.path.splitext(n)[0] for n in os.listdir(os.path.join(src, b"Annotations")))
    olds = sorted(old for old, _ in records)
    if olds != sources:
        twice = sorted(set(o for o in olds if olds.count(o) > 1))
        problems.append("the list records %d pairs of %d (%d not recorded, recorded twice: %r)"
                        % (len(records), len(sources), len(set(sources) - set(olds)), twice[:5]))
    news = [new for _, new in records]
    if len(set(news)) != len(news):
        problems.append("a new name is given twice")
    wanted = {b"Annotations": set(), b"JPEGImages": set()}
    for old, new in records:
        for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")):
            source = _read(os.path.join(src, folder, old + ext))
            if folder == b"Annotations" and annotation is not None and source is not None:
                source = annotation(old, new, source)
            copy = _read(os.path.join(dst, folder, new + ext))
            wanted[folder].add(new + ext)
            if copy != source:
                problems.append("%s/%s: %s" % (folder.decode(), os.fsdecode(new + ext),
                                               "missing" if copy is None else "%d bytes, not the %d of %s"
                                               % (len(copy), len(source or b""), os.fsdecode(old))))
    for folder, names in wanted.items():
        extra = sorted(set(os.listdir(os.path.join(dst, folder))) - names)
        if extra:
            problems.append("%s holds what no record names: %r" % (folder.decode(), extra[:5]))
    allowed = set(wanted) | {prefix + b"rename.txt", SOURCE + prefix} | set(also)
    if journal_ok:
        allowed.add(JOURNAL + prefix)
    extra = sorted(set(os.listdir(dst)) - allowed)
    if extra:
        problems.append("%s holds besides: %r" % (os.fsdecode(dst), extra))
    return problems
