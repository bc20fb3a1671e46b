"""The launcher's check before the job, one source per kind of finding: the
exact finding lines, exit 1, and nothing made in the destination nor
changed in the source, whether the check guards a run or --check runs it
alone.  Then the refusal to overwrite an earlier run's rename list, and a
check that passes.  Cases that rest on permission bits run as the user
nobody when the tests run as root; cases on a file system of their own
(read-only, few inodes, FAT) mount it, and skip where they cannot."""
import dataclasses
import os
import re
import shutil
import subprocess
from typing import Callable, Optional

import pytest

from child_control import hand_over, unprivileged_user
from harness import HOST, host_error_text, host_platform, needs
from launcher_run import CLOSING, closing_of, launcher, run_launcher
from mounts import Mounts
from nothing_lost import check_nothing_lost, listing
from on_disk import fs, make_dataset, tree
from tables import table_params

NAMES = ["n1", "n2", "n3"]
PRIOR = {"Annotations/feedf00d.xml": b"<prior/>", "JPEGImages/feedf00d.jpg": b"\xff\xd8prior"}
SPARSE = 1 << 42        # an image of 4 TiB that takes no room in the source


@dataclasses.dataclass
class Work:
    """The case's folder: src/ (the normal pairs) and dst/ (a prior pair)."""
    root: bytes
    mounts: Mounts = None

    def __post_init__(self):
        self.mounts = Mounts(self.root)

    def path(self, *parts):
        return os.path.join(self.root, *[fs(p) for p in parts])

    @property
    def src(self):
        return self.path("src")

    @property
    def dst(self):
        return self.path("dst")

    def source(self, names=NAMES, **contents):
        return fs(make_dataset(self.src, names, **contents))

    def prior(self):
        for rel, content in PRIOR.items():
            os.makedirs(os.path.dirname(self.path("dst", rel)), exist_ok=True)
            with open(self.path("dst", rel), "wb") as f:
                f.write(content)


@dataclasses.dataclass
class Case:
    build: Callable          # build(work) -> (src, dst, extra arguments)
    lines: Callable          # lines(src, dst) -> the finding lines, bytes or patterns
    needs_bits: bool = False
    problems: Optional[int] = None   # what the last line counts, when more than are shown
    shell: Optional[str] = None      # a shell command run before the launcher, in its shell
    # On the Windows host: a key of harness.WINDOWS_CANNOT, whose reason
    # the case skips with, or lines(src, dst) that the host gives instead.
    windows: object = None
    # Under --jobs 8, lines(src, dst) where that run's own longest path is
    # the finding (a share's stage lies deeper than the job's folders).
    jobs: Optional[Callable] = None


def source_with(change, change_dst=None):
    """The normal source changed by change(src), into the prior destination,
    changed by change_dst(dst) where given."""
    def build(w):
        src = w.source()
        change(src)
        w.prior()
        if change_dst:
            change_dst(w.dst)
        return src, w.dst, []
    return build


def finding(*templates):
    """Finding lines with {src}, {dst} and {mount} (the folder above dst) filled in."""
    return lambda src, dst: [t.replace(b"{src}", src).replace(b"{dst}", dst)
                             .replace(b"{mount}", os.path.dirname(dst)) for t in templates]


def touch(path):
    open(path, "wb").close()


def at(*parts):
    return os.path.join(*[fs(p) for p in parts])


def sparse_image(w):
    src = w.source()
    with open(at(src, "JPEGImages", "n2.jpg"), "r+b") as f:
        f.truncate(SPARSE)
    w.prior()
    free = os.statvfs(w.dst).f_bavail * os.statvfs(w.dst).f_frsize
    if free >= SPARSE:
        pytest.skip("the device under the destination has 4 TiB free")
    return src, w.dst, []


class NeedAtLeast:
    """The free-space finding for dst, with a need of at least `least` bytes."""

    def __init__(self, dst, least):
        self.pattern = re.compile(re.escape(dst) + rb": too little free space: (\d+) bytes needed, \d+ free")
        self.least = least

    def fullmatch(self, line):
        m = self.pattern.fullmatch(line)
        return m if m and int(m.group(1)) >= self.least else None

    def __repr__(self):
        return "NeedAtLeast(%r, %d)" % (self.pattern.pattern, self.least)


def space_line(src, dst):
    """What the destination needs: at least every copy and the rename
    list's records, each rounded up to whole blocks of its device (the
    folders' growth comes on top where the file system gives folders
    blocks)."""
    block = os.statvfs(dst).f_frsize
    sizes = [os.path.getsize(at(src, folder, name))
             for folder in ("Annotations", "JPEGImages") for name in os.listdir(at(src, folder))]
    sizes.append(sum(len(b"%-30s -> " % os.fsencode(n)) + 8 + 1 for n in NAMES))
    return [NeedAtLeast(dst, sum(-(-size // block) * block for size in sizes))]


def image_spelled_otherwise(src):
    os.rename(at(src, "JPEGImages", "n2.jpg"), at(src, "JPEGImages", "n2.JPG"))
    os.rename(at(src, "JPEGImages", "n3.jpg"), at(src, "JPEGImages", "n3.jpeg"))


def big_image(src):
    with open(at(src, "JPEGImages", "n2.jpg"), "wb") as f:
        f.write(b"j" * 100000)


def destination(make):
    """The normal source, into a destination that make(dst) makes."""
    def build(w):
        src = w.source()
        make(w.dst)
        return src, w.dst, []
    return build


def on_mount(name, *how):
    """The normal source, into dst on a fresh mount: `mount *how`."""
    def build(w):
        return w.source(), os.path.join(w.mounts.mount(name, "mount", *how), b"dst"), []
    return build


def on_fat(extra):
    """The normal source, into dst on a fresh FAT file system (through FUSE)."""
    def build(w):
        fat = w.mounts.image("fat", 4 << 20, ["mkfs.vfat"], "fusefat", "-o", "rw+")
        return w.source(), os.path.join(fat, b"dst"), extra
    return build


def long_prefix(w):
    w.source()
    w.prior()
    return w.src, w.dst, ["--prefix", "q" * 246]


def split_list(src):
    """Gives the source the split list ImageSets/Main/train.txt of its pairs."""
    os.makedirs(at(src, "ImageSets", "Main"))
    with open(at(src, "ImageSets", "Main", "train.txt"), "wb") as f:
        f.write(b"".join(fs(n) + b"\n" for n in NAMES))


# The pages a run of the normal source takes on a tmpfs: its six files, the
# rename list, the run journal and the source's listing kept beside the
# list, each in a page of its own.
JOB_PAGES = 9


def on_a_small_device(free_pages, extra, splits=False):
    """The normal source (with a split list where splits), into dst on a
    fresh tmpfs with free_pages pages free; the launcher's extra arguments."""
    def build(w):
        src = w.source()
        if splits:
            split_list(src)
        return src, os.path.join(w.mounts.small_device("small", free_pages), b"dst"), list(extra)
    return build


def space_needed(pages, free_pages):
    return lambda src, dst: [fs(dst) + b": too little free space: %d bytes needed, %d free"
                             % (pages * PAGE, free_pages * PAGE)]


def renamed_pair(base):
    """Gives the pair n2 of the source the base name base."""
    def change(src):
        for folder, ext in (("Annotations", ".xml"), ("JPEGImages", ".jpg")):
            os.rename(at(src, folder, "n2" + ext), at(src, folder, base + ext))
    return change


def in_the_source(dst_of):
    """The normal source, into dst_of(work, src)."""
    def build(w):
        src = w.source()
        return src, dst_of(w, src), []
    return build


def linked(w, target):
    os.symlink(target, w.path("link"))
    return w.path("link")


def the_source_in_capitals(w):
    """The source, and the destination spelled as its folder in capitals: on
    FAT (through FUSE) here, which finds names whatever their case; on the
    Windows host on its own file system, which does as well."""
    if host_platform().windows:
        return w.source(), w.path("SRC"), []
    fat = w.mounts.image("fat", 4 << 20, ["mkfs.vfat"], "fusefat", "-o", "rw+")
    return fs(make_dataset(os.path.join(fat, b"src"), NAMES)), os.path.join(fat, b"SRC"), []


def images_linked_to_the_source(w):
    src = w.source()
    os.makedirs(at(w.dst, "Annotations"))
    os.symlink(at(src, "JPEGImages"), at(w.dst, "JPEGImages"))
    return src, w.dst, []


def path_max(folder):
    """The most bytes a path may have here: PATH_MAX counts the closing NUL."""
    return os.pathconf(folder, "PC_PATH_MAX") - 1


def widest_pid():
    """The digits of the largest pid this machine gives."""
    with open("/proc/sys/kernel/pid_max") as f:
        return len(str(int(f.read()) - 1))


def hidden_folder():
    """A run's folder of temporaries with the widest pid and n, as a run's
    check counts it."""
    return b".marlstone-" + b"9" * widest_pid() + b"-99"


# The longest path each run makes below DST, after DST, and what it is.
JOB_TEMPORARY = (lambda: b"/Annotations/" + hidden_folder() + b"/pair.xml", b"the job's temporary of a copy")
PASS_TEMPORARIES = {
    "--update-annotations": (lambda: b"/Annotations/" + hidden_folder() + b"/3-00000000.xml",
                             b"a temporary of --update-annotations"),
    "--carry-splits": (lambda: b"/ImageSets/Main/" + hidden_folder() + b"/1-train.txt",
                       b"a temporary of --carry-splits"),
    "--resume": (lambda: b"/.marlstone-resume-/dst/Annotations/" + hidden_folder() + b"/pair.xml",
                 b"the job's temporary of a copy in the resume's stage"),
}
# And the longest of a run of 8 shares: the job's temporary in the last
# share's stage.
SHARE_TEMPORARY = (lambda: b"/.marlstone-resume-/share-7/dst/Annotations/" + hidden_folder() + b"/pair.xml",
                   b"the job's temporary of a copy in the resume's stage")


def path_of_length(root, length):
    """A path of length bytes below the folder root: folders of 200-byte
    names, made, then a last part of the rest, not made."""
    path = root
    while len(path) + 1 + 200 + 2 <= length:
        path = os.path.join(path, b"d" * 200)
        os.mkdir(path)
    return os.path.join(path, b"e" * (length - len(path) - 1))


def destination_past_the_limit(longest, extra=(), over=1):
    """The normal source (with a split list), into a destination whose
    longest path, longest() after it, has `over` bytes more than the host allows."""
    def build(w):
        src = w.source()
        split_list(src)
        os.mkdir(w.path("deep"))
        return src, path_of_length(w.path("deep"), path_max(w.root) - len(longest()) + over), list(extra)
    return build


def past_the_limit(longest, what):
    def lines(src, dst):
        path = dst + longest()
        return [path + b": a path of %d bytes, longer than the %d the host allows (%s)"
                % (len(path), path_max(src), what)]
    return lines


def destination_past_the_limit_itself(w):
    """A destination (not made) of 4200 bytes, in 840 parts."""
    return w.source(), w.root + b"/aaaa" * ((4200 - len(w.root)) // 5), []


def write_below(folder, name, data):
    """Writes a file of folder by its name alone: its path may pass the limit."""
    fd = os.open(folder, os.O_RDONLY)
    try:
        out = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(out, data)
        os.close(out)
    finally:
        os.close(fd)


def source_past_the_limit(w):
    """A source whose folders' paths are 4 bytes short of the limit: the
    paths of its files pass it."""
    os.mkdir(w.path("deep"))
    src = path_of_length(w.path("deep"), path_max(w.root) - 4 - len(b"/Annotations"))
    for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")):
        os.makedirs(os.path.join(src, folder))
        for n in NAMES:
            write_below(os.path.join(src, folder), fs(n) + ext, b"<a/>")
    w.prior()
    return src, w.dst, []


def source_files_past_the_limit(src, dst):
    return [at(src, "Annotations", n + ".xml") + b": a path of %d bytes, longer than the %d the host allows "
            b"(an annotation the job copies)" % (len(at(src, "Annotations", n + ".xml")), path_max(src))
            for n in NAMES]


PAGE = 4096
SAME_AS_THE_SOURCE = finding(b"{dst}: the same folder as {src}, where the copies would land among the source's "
                             b"own files")
PADDED = b", and a record of the rename list pads the name with spaces: the two cannot be told apart"
ONE_LINE = b", and a record of the rename list is one line"


NAMES_TOO_LONG = finding(
    b"{dst}/Annotations: new names of 258 bytes, longer than the 255 its file system allows",
    b"{dst}/JPEGImages: new names of 258 bytes, longer than the 255 its file system allows",
    b"{dst}/" + b"q" * 246 + b"rename.txt: a name of 256 bytes, longer than the 255 its file system allows")


def names_too_long_in_shares(src, dst):
    """Under --jobs 8: the names' findings, or where the limit on paths
    comes first (the Windows host), a copy's path in the last share's stage."""
    if not host_platform().windows:
        return NAMES_TOO_LONG(src, dst)
    return [re.compile(re.escape(at(dst, ".marlstone-resume-" + "q" * 246, "share-7", "dst", "Annotations",
                                    b"q" * 246 + b"00000000.xml")) +
                       rb": a path of \d+ bytes, longer than the 259 the host allows \(a copy in the resume's stage\)")]


def many_missing_images(w):
    src = w.source(["m%02d" % k for k in range(25)] + NAMES,
                   jpg=lambda n: None if n.startswith("m") else b"\xff\xd8" + os.fsencode(n))
    w.prior()
    return src, w.dst, []


def many_missing_images_all(w):
    src, dst, _ = many_missing_images(w)
    return src, dst, ["--all-findings"]


def missing_images_all(src, dst):
    return [at(src, "JPEGImages", b + b".jpg") + b": no such image"
            for b in sorted(b for b in listing(src) if b.startswith(b"m"))]


def missing_images_cut(src, dst):
    missing = sorted(b for b in listing(src) if b.startswith(b"m"))
    return [at(src, "JPEGImages", b + b".jpg") + b": no such image" for b in missing[:20]] + \
        [b"and 5 more (--all-findings lists them all)"]


CASES = [
    ("entry-not-xml", Case(source_with(lambda s: touch(at(s, "Annotations", "notes.txt"))),
                           finding(b"{src}/Annotations/notes.txt: not a .xml file"))),
    ("entry-a-folder", Case(source_with(lambda s: os.mkdir(at(s, "Annotations", "dir.xml"))),
                            finding(b"{src}/Annotations/dir.xml: annotation is not a regular file"))),
    ("entry-a-dangling-link",
     Case(source_with(lambda s: os.symlink(b"nowhere.xml", at(s, "Annotations", "gone.xml"))),
          finding(b"{src}/Annotations/gone.xml: annotation is a link to nothing"), windows="links")),
    ("entry-in-capitals", Case(source_with(lambda s: os.rename(at(s, "Annotations", "n2.xml"),
                                                               at(s, "Annotations", "n2.XML"))),
                               finding(b"{src}/Annotations/n2.XML: not a .xml file; the job looks for n2.xml"),
                               windows="case-sensitive names")),
    ("annotation-unreadable", Case(source_with(lambda s: os.chmod(at(s, "Annotations", "n2.xml"), 0)),
                                   finding(b"{src}/Annotations/n2.xml: annotation cannot be read"), True)),
    ("image-missing", Case(source_with(lambda s: os.unlink(at(s, "JPEGImages", "n2.jpg"))),
                           finding(b"{src}/JPEGImages/n2.jpg: no such image"))),
    ("image-in-capitals-or-jpeg", Case(source_with(image_spelled_otherwise), finding(
        b"{src}/JPEGImages/n2.jpg: no such image; found n2.JPG, the job looks for n2.jpg",
        b"{src}/JPEGImages/n3.jpg: no such image; found n3.jpeg, the job looks for n3.jpg"),
        # n2.JPG is n2.jpg there.
        windows=finding(b"{src}/JPEGImages/n3.jpg: no such image; found n3.jpeg, the job looks for n3.jpg"))),
    ("image-a-dangling-link",
     Case(source_with(lambda s: (os.unlink(at(s, "JPEGImages", "n2.jpg")),
                                 os.symlink(b"nowhere.jpg", at(s, "JPEGImages", "n2.jpg")))),
          finding(b"{src}/JPEGImages/n2.jpg: image is a link to nothing"), windows="links")),
    ("image-a-folder",
     Case(source_with(lambda s: (os.unlink(at(s, "JPEGImages", "n2.jpg")), os.mkdir(at(s, "JPEGImages", "n2.jpg")))),
          finding(b"{src}/JPEGImages/n2.jpg: image is not a regular file"))),
    ("image-unreadable", Case(source_with(lambda s: os.chmod(at(s, "JPEGImages", "n2.jpg"), 0)),
                              finding(b"{src}/JPEGImages/n2.jpg: image cannot be read"), True)),
    ("source-missing", Case(lambda w: (w.path("nowhere"), w.dst, []),
                            finding(b"{src}/Annotations: cannot list the folder: No such file or directory",
                                    b"{src}/JPEGImages: no such folder"),
                            windows=lambda src, dst: finding(
                                b"{src}/Annotations: cannot list the folder: " + host_error_text(3),
                                b"{src}/JPEGImages: no such folder")(src, dst))),
    ("annotations-folder-unlistable",
     Case(source_with(lambda s: os.chmod(at(s, "Annotations"), 0o311)),
          finding(b"{src}/Annotations: cannot list the folder: Permission denied"), True)),
    ("images-folder-missing", Case(source_with(lambda s: shutil.rmtree(at(s, "JPEGImages"))),
                                   finding(b"{src}/JPEGImages: no such folder"))),
    ("images-folder-unsearchable", Case(source_with(lambda s: os.chmod(at(s, "JPEGImages"), 0o644)),
                                        finding(b"{src}/JPEGImages: cannot be searched"), True)),
    ("destination-inside-source-annotations",
     Case(lambda w: (w.source(), at(w.src, "Annotations", "out"), []),
          finding(b"{dst}: inside {src}/Annotations, whose listing would hold the copies"))),
    ("destination-the-source-annotations",
     Case(lambda w: (w.source(), at(w.src, "Annotations"), []),
          finding(b"{dst}: inside {src}/Annotations, whose listing would hold the copies"))),
    ("too-little-free-space", Case(sparse_image, space_line)),
    ("names-too-long", Case(long_prefix, NAMES_TOO_LONG,
        # Its limit on paths (259 characters, counted on the path as it
        # makes it absolute) comes first there: a copy's path passes it.
        windows=lambda src, dst: [re.compile(
            re.escape(at(dst, "Annotations", b"q" * 246 + b"00000000.xml")) +
            rb": a path of 3\d\d bytes, longer than the 259 the host allows \(a copy\)")],
        jobs=names_too_long_in_shares)),
    ("long-list-cut", Case(many_missing_images, missing_images_cut, problems=25)),
    ("long-list-whole", Case(many_missing_images_all, missing_images_all)),
    ("destination-a-file", Case(destination(lambda d: touch(d)), finding(b"{dst}: not a folder"))),
    ("destination-a-dangling-link", Case(destination(lambda d: os.symlink(b"nowhere", d)),
                                         finding(b"{dst}: a link to nothing, where the job needs a folder"),
                                         windows="links")),
    ("images-destination-a-file",
     Case(destination(lambda d: (os.makedirs(at(d, "Annotations")), touch(at(d, "JPEGImages")))),
          finding(b"{dst}/JPEGImages: not a folder"))),
    ("images-destination-a-dangling-link",
     Case(destination(lambda d: (os.mkdir(d), os.symlink(b"nowhere", at(d, "JPEGImages")))),
          finding(b"{dst}/JPEGImages: a link to nothing, where the job needs a folder"), windows="links")),
    ("images-destination-not-writable",
     Case(source_with(lambda s: None, lambda d: os.chmod(at(d, "JPEGImages"), 0o555)),
          finding(b"{dst}/JPEGImages: cannot be written: Permission denied"), True)),
    ("rename-list-a-folder", Case(destination(lambda d: os.makedirs(at(d, "rename.txt"))),
                                  finding(b"{dst}/rename.txt: a folder, where the job writes the rename list"))),
    ("rename-list-not-writable",
     Case(source_with(lambda s: None, lambda d: (touch(at(d, "rename.txt")), os.chmod(at(d, "rename.txt"), 0o444))),
          finding(b"{dst}/rename.txt: the rename list cannot be written: Permission denied"), True)),
    ("read-only-file-system", Case(on_mount("ro", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs"),
                                   finding(b"{mount}: cannot be written: Read-only file system"),
                                   windows=lambda src, dst: finding(
                                       b"{mount}: cannot be written: " + host_error_text(5))(src, dst))),
    ("too-few-inodes", Case(on_mount("few-inodes", "-t", "tmpfs", "-o", "nr_inodes=8,size=1m", "tmpfs"),
                            lambda src, dst: [re.compile(re.escape(dst) + rb": too few free inodes: 18 needed, \d free")],
                            windows="inodes")),
    ("a-name-fat-refuses", Case(on_fat(["--prefix", "a:"]), finding(
        b"{mount}: its file system refuses a name the job gives there, a:rename.txt: Operation not permitted"),
        windows="FUSE mounts")),
    ("a-file-over-the-size-limit", Case(source_with(big_image), finding(
        b"{src}/JPEGImages/n2.jpg: 100000 bytes, more than the file-size limit of 65536 (ulimit -f)"),
        shell="ulimit -f 128", windows="ulimit -f")),     # in 512-byte blocks, as sh counts them
    ("fat-cannot-set-modes", Case(on_fat([]), finding(
        b"{mount}: its file system cannot set a file's mode, as the job's copy does: Function not implemented"),
        windows="FUSE mounts")),
    # The passes after the job, on a device that holds the job's files alone:
    # beside the largest annotation its rewrite stands a moment (a page);
    # the carried split list takes a page.
    # The pass rewrites the annotations in one batch: the three stand beside
    # their rewrites at once.
    ("annotation-pass-past-free-space",
     Case(on_a_small_device(JOB_PAGES, ["--update-annotations"]), space_needed(JOB_PAGES + 3, JOB_PAGES))),
    ("split-pass-past-free-space",
     Case(on_a_small_device(JOB_PAGES, ["--carry-splits"], splits=True), space_needed(JOB_PAGES + 1, JOB_PAGES))),
    ("both-passes-past-free-space",
     Case(on_a_small_device(JOB_PAGES + 1, ["--update-annotations", "--carry-splits"], splits=True),
          space_needed(JOB_PAGES + 4, JOB_PAGES + 1))),
    # The source itself, by several spellings, and a destination folder that
    # is the source's.
    ("destination-the-source", Case(in_the_source(lambda w, s: s), SAME_AS_THE_SOURCE)),
    ("destination-the-source-with-a-slash", Case(in_the_source(lambda w, s: s + b"/"), SAME_AS_THE_SOURCE)),
    ("destination-the-source-by-a-relative-path", Case(in_the_source(lambda w, s: b"./src"), SAME_AS_THE_SOURCE)),
    ("destination-the-source-through-dot-dot",
     Case(in_the_source(lambda w, s: at(s, "Annotations", "..")), SAME_AS_THE_SOURCE)),
    ("destination-a-link-to-the-source", Case(in_the_source(linked), SAME_AS_THE_SOURCE, windows="links")),
    ("destination-the-source-in-capitals", Case(the_source_in_capitals, SAME_AS_THE_SOURCE)),
    ("images-destination-the-source-images", Case(images_linked_to_the_source, finding(
        b"{dst}/JPEGImages: the same folder as {src}/JPEGImages, where the copies would land among the "
        b"source's own files"), windows="links")),
    # Base names whose records the rename list cannot carry.
    ("base-name-ends-in-a-space", Case(source_with(renamed_pair("n2 ")), finding(
        b"{src}/Annotations/n2 .xml: base name 'n2 ' ends in white space" + PADDED))),
    ("long-base-name-ends-in-a-space", Case(source_with(renamed_pair("n" * 40 + " ")), finding(
        b"{src}/Annotations/" + b"n" * 40 + b" .xml: base name '" + b"n" * 40 + b" ' ends in white space" + PADDED))),
    ("base-name-ends-in-a-tab", Case(source_with(renamed_pair("n2\t")), finding(
        b"{src}/Annotations/n2\\x09.xml: base name 'n2\\x09' ends in white space" + PADDED),
        windows="control characters in names")),
    ("base-name-holds-a-line-feed", Case(source_with(renamed_pair("n\n2")), finding(
        b"{src}/Annotations/n\\x0a2.xml: base name 'n\\x0a2' holds a line break" + ONE_LINE),
        windows="control characters in names")),
    ("base-name-holds-a-carriage-return", Case(source_with(renamed_pair("n\r2")), finding(
        b"{src}/Annotations/n\\x0d2.xml: base name 'n\\x0d2' holds a line break" + ONE_LINE),
        windows="control characters in names")),
    # Paths longer than the host allows: a destination past it itself (the
    # job would make 840 folders before its first path failed), one whose
    # longest path for the job, or for an option, is a byte too long, and a
    # source whose files' paths pass it.
    ("destination-past-the-path-limit", Case(destination_past_the_limit_itself,
                                             past_the_limit(*JOB_TEMPORARY), windows="path limit",
                                             jobs=past_the_limit(*SHARE_TEMPORARY))),
    ("job-temporary-past-the-path-limit", Case(destination_past_the_limit(JOB_TEMPORARY[0]),
                                               past_the_limit(*JOB_TEMPORARY), windows="path limit",
                                               jobs=past_the_limit(*SHARE_TEMPORARY))),
] + [
    ("%s-temporary-past-the-path-limit" % option.strip("-"),
     # The job's own paths fit there.
     Case(destination_past_the_limit(longest, [option]), past_the_limit(longest, what), windows="path limit",
          jobs=past_the_limit(*SHARE_TEMPORARY)))
    for option, (longest, what) in sorted(PASS_TEMPORARIES.items())
] + [
    ("source-files-past-the-path-limit", Case(source_past_the_limit, source_files_past_the_limit,
                                              windows="path limit")),
]


def matches(line, want):
    return line == want if isinstance(want, bytes) else want.fullmatch(line) is not None


def snapshot(path):
    return tree(path) if os.path.lexists(path) else None


def metadata(root):
    """{relative path: (mode, size, mtime)} of everything under root: the
    source is compared by this, since it may hold a 4 TiB sparse image.
    Each entry is read by its name in its folder, so that a path longer
    than the host allows is read too."""
    found = {}
    if not os.path.lexists(root):
        return found
    for folder, dirs, files, fd in os.fwalk(root):
        for name in dirs + files:
            st = os.stat(name, dir_fd=fd, follow_symlinks=False)
            found[os.path.relpath(os.path.join(folder, name), root)] = \
                (st.st_mode, st.st_size, st.st_mtime_ns)
    return found


def entries(root):
    """The relative paths of everything under root."""
    return set(metadata(root))


def launcher_needs():
    """What the user nobody must read to run the launcher from the build."""
    return (HOST.module_path, os.path.join(HOST.module_dir, "marlstone_copy", "cli", "entry.py"))


# A run alone, its check alone, and a run of 8 shares, whose processes
# check their own pairs: each refuses with the same findings.
MODES = {"run": [], "check": [b"--check"], "jobs": [b"--jobs", b"8"]}


@pytest.mark.parametrize("mode", sorted(MODES))
@pytest.mark.parametrize("case", table_params(CASES))
def test_each_finding_refuses_and_makes_nothing(shared_tmp, case, mode):
    user = unprivileged_user(launcher_needs()) if case.needs_bits else None
    w = Work(fs(shared_tmp))
    try:
        run, src, dst, want, src_before, dst_before, all_before = run_case(w, case, mode, user, shared_tmp)
        dst_after, src_after, all_after = snapshot(dst), metadata(src), entries(w.root)
    finally:
        w.mounts.unmount_all()

    assert run.returncode == 1, run.describe()
    assert run.stdout == b"", run.describe()
    *findings, last = run.messages
    assert len(findings) == len(want) and all(map(matches, findings, want)), run.describe()
    count = case.problems or len(want)
    problems = b"1 problem" if count == 1 else b"%d problems" % count
    assert last == (b"check failed: " if mode == "check" else b"not started, nothing was made: ") \
        + problems + b" found", run.describe()
    assert dst_after == dst_before
    assert src_after == src_before
    # Nor was anything made elsewhere in the case's folder (the folders above
    # a destination that is missing).
    assert all_after == all_before


def run_case(w, case, mode, user, cwd):
    """Builds the case and runs the launcher on it; returns (the run, src,
    dst, the finding lines wanted, the source and destination before, and
    the entries of the case's folder before)."""
    lines = case.lines
    if host_platform().windows and isinstance(case.windows, str):
        needs(case.windows)
    elif host_platform().windows and case.windows is not None:
        lines = case.windows
    if mode == "jobs" and case.jobs:
        lines = case.jobs
    src, dst, extra = case.build(w)
    if user is not None:
        hand_over(w.root, user)
    want = lines(src, dst)
    src_before, dst_before, all_before = metadata(src), snapshot(dst), entries(w.root)
    args = MODES[mode] + extra + [src, dst]
    command = None
    if case.shell:
        command = ["sh", "-c", case.shell + '; exec "$@"', "sh"] + launcher()
    run = run_launcher(args, cwd=cwd, user=user, command=command,
                       env={"PYTHONPATH": HOST.module_dir} if command else None)
    return run, src, dst, want, src_before, dst_before, all_before


def test_a_passing_check_counts_the_pairs_and_makes_nothing(tmp_path):
    src = make_dataset(str(tmp_path / "src"), NAMES, jpg=lambda n: b"j" * 1000)
    dst = tmp_path / "dst"

    run = run_launcher(["--check", src, dst])

    xml_bytes = sum(os.path.getsize(os.path.join(src, "Annotations", n + ".xml")) for n in NAMES)
    assert (run.returncode, run.stderr) == (0, b""), run.describe()
    assert run.stdout == b"marlstone-copy: check passed: 3 pairs, %d bytes to copy\n" % (xml_bytes + 3000)
    assert not dst.exists()


def test_names_in_capitals_pass_and_copy_where_the_file_system_ignores_case(tmp_path, mounts):
    # The job opens N.xml and N.jpg; FAT finds N.XML and N.JPG by those names.
    fat = mounts.image("fat", 4 << 20, ["mkfs.vfat"], "fusefat", "-o", "rw+")
    src = make_dataset(os.path.join(fat, b"src"), NAMES)
    for folder, ext in (("Annotations", ".xml"), ("JPEGImages", ".jpg")):
        os.rename(at(src, folder, "n2" + ext), at(src, folder, "n2" + ext.upper()))
    dst = os.path.join(fs(tmp_path), b"dst")

    checked = run_launcher(["--check", src, dst])
    run = run_launcher(["--quiet", src, dst])

    assert (checked.returncode, checked.stderr) == (0, b""), checked.describe()
    assert checked.stdout.startswith(b"marlstone-copy: check passed: 3 pairs, "), checked.describe()
    assert run.returncode == 0, run.describe()
    records, in_flight = check_nothing_lost(src, dst, listing(src), {})
    assert (len(records), in_flight) == (3, {})


def test_an_earlier_runs_records_are_kept_unless_replaced(tmp_path):
    src = make_dataset(str(tmp_path / "src"), NAMES)
    dst = tmp_path / "dst"
    order = listing(src)
    # An empty list (a run of an empty source, say) holds no records.
    dst.mkdir()
    (dst / "rename.txt").write_bytes(b"")
    first = run_launcher([src, dst])
    assert first.returncode == 0, first.describe()
    before = tree(dst)
    refusal = (b"%s/rename.txt holds the records of an earlier run, and this run would overwrite them; "
               b"give another prefix (--prefix run2_) or --replace-list" % fs(dst))

    # The same destination and prefix again: refused, with or without the check.
    for extra in ([], ["--no-check"]):
        again = run_launcher(extra + [src, dst])
        assert again.returncode == 1, again.describe()
        assert again.messages == [refusal, b"not started, nothing was made: 1 problem found"]
        assert (again.stdout, tree(dst)) == (b"", before)

    # The prefix it suggests is free; once taken, the next one is suggested.
    second = run_launcher(["--prefix", "run2_", src, dst])
    assert second.returncode == 0, second.describe()
    check_nothing_lost(src, dst, order, before, list_name=b"run2_rename.txt", prefix=b"run2_")
    third = run_launcher(["--prefix", "run2_", src, dst])
    assert third.messages[0].endswith(b"(--prefix run3_) or --replace-list"), third.describe()

    # --replace-list goes on and the list holds this run's records alone.
    before = tree(dst)
    replaced = run_launcher(["--replace-list", src, dst])
    assert replaced.returncode == 0, replaced.describe()
    records, _ = check_nothing_lost(src, dst, order, {k: v for k, v in before.items() if k != "rename.txt"})
    assert len(records) == len(NAMES)


@pytest.mark.parametrize("pairs,fits", [(1, True), (2, False)], ids=["fits", "a-block-short"])
def test_free_space_is_counted_in_whole_blocks(tmp_path, small_device, pairs, fits):
    # Each copy, the rename list, the run journal and the source's listing
    # take a whole page of the tmpfs: one pair needs 5 pages, two pairs need 7.
    src = make_dataset(str(tmp_path / "src"), NAMES[:pairs])
    dst = small_device(5) / "dst"

    run = run_launcher([src, dst])

    if fits:
        assert run.returncode == 0, run.describe()
        assert [CLOSING.fullmatch(m) is not None for m in run.messages] == [True], run.describe()
        records, _ = check_nothing_lost(src, dst, listing(src), {})
        assert len(records) == 1
    else:
        assert run.returncode == 1, run.describe()
        assert run.messages == [fs(dst) + b": too little free space: 28672 bytes needed, 20480 free",
                                b"not started, nothing was made: 1 problem found"]
        assert not dst.exists()


NEEDED = re.compile(rb": too little free space: (\d+) bytes needed, (\d+) free")


def test_a_destination_with_just_the_room_the_check_asks_for_takes_the_whole_job(tmp_path, mounts):
    needs("folder blocks")
    # A small ext4 without reserved blocks, with inodes enough.
    ext4_device = mounts.image("ext4", 64 << 20, ["mkfs.ext4", "-q", "-F", "-m", "0", "-N", "8192", "-b", "4096"],
                               "mount", "-o", "loop")
    # 2,500 tiny pairs: the folders' growth is a large part of what they need.
    names = ["p%04d" % k for k in range(2500)]
    src = make_dataset(str(tmp_path / "src"), names, xml=b"x", jpg=b"j")
    dst = os.path.join(ext4_device, b"dst")
    filler = os.path.join(ext4_device, b"filler")
    with open(filler, "wb") as f:
        free = os.statvfs(ext4_device).f_bavail * os.statvfs(ext4_device).f_frsize
        f.write(b"\0" * (free - 4096))
    subprocess.run(["sync"], check=True, timeout=600)
    refused = run_launcher(["--check", src, dst])
    m = NEEDED.search(refused.stderr)
    assert refused.returncode == 1 and m, refused.describe()
    need, free = int(m.group(1)), int(m.group(2))

    # Give back just what the check asked for, and 8 KiB.
    os.truncate(filler, os.path.getsize(filler) - (need - free) - 8192)
    subprocess.run(["sync"], check=True, timeout=600)
    run = run_launcher(["--quiet", src, dst])

    assert run.returncode == 0, run.describe()
    records, in_flight = check_nothing_lost(src, dst, listing(src), {})
    assert (len(records), in_flight) == (len(names), {})


PASS_OUTCOMES = {
    "--update-annotations": b"3 of 3 annotations now name their new images",
    "--carry-splits": b"1 split list carried with the new names",
}


@pytest.mark.parametrize("options", [["--update-annotations"], ["--carry-splits"],
                                     ["--update-annotations", "--carry-splits"]],
                         ids=["update-annotations", "carry-splits", "both"])
def test_the_passes_take_the_room_the_check_asks_for(tmp_path, small_device, options):
    # On a device that holds the job's files alone, the check refuses the
    # passes; given the pages it asks for, it passes, and so does the run.
    src = make_dataset(str(tmp_path / "src"), NAMES)
    split_list(fs(src))
    job_alone = run_launcher(["--check", src, small_device(JOB_PAGES) / "dst"])
    refused = run_launcher(["--check"] + options + [src, small_device(JOB_PAGES) / "dst"])
    m = NEEDED.search(refused.stderr)
    assert job_alone.returncode == 0, job_alone.describe()
    assert refused.returncode == 1 and m, refused.describe()

    dst = small_device(int(m.group(1)) // PAGE) / "dst"
    checked = run_launcher(["--check"] + options + [src, dst])
    run = run_launcher(["--quiet"] + options + [src, dst])

    assert checked.returncode == 0, checked.describe()
    assert run.returncode == 0, run.describe()
    assert run.messages[:-1] == [PASS_OUTCOMES[o] for o in options], run.describe()
    assert closing_of(run)[0] == len(NAMES), run.describe()
    verified = run_launcher(["--verify", src, dst])
    assert verified.returncode == 0, verified.describe()


def test_a_resume_needs_room_for_what_it_still_copies_alone(small_device):
    # The source's six files take six pages of the device, the run its
    # files (the run journal's page is given back when it is done); a
    # resume of the run that is done copies nothing, and is not refused for
    # the copies' room.  The source stands on the device, as the Windows
    # host's resume links it there.
    device = small_device(6 + JOB_PAGES)
    src = make_dataset(str(device / "src"), NAMES)
    dst = device / "dst"
    first = run_launcher(["--quiet", src, dst])
    assert first.returncode == 0, first.describe()

    resumed = run_launcher(["--resume", src, dst])

    assert resumed.returncode == 0, resumed.describe()
    assert resumed.messages[0].startswith(b"nothing to copy: the 3 pairs of "), resumed.describe()


@pytest.mark.parametrize("option", [None] + sorted(PASS_TEMPORARIES))
def test_a_destination_just_under_the_path_limit_takes_the_whole_run(tmp_path, option):
    needs("path limit")
    longest = PASS_TEMPORARIES[option][0] if option else JOB_TEMPORARY[0]
    src = make_dataset(str(tmp_path / "src"), NAMES)
    split_list(fs(src))
    deep = fs(tmp_path / "deep")
    os.mkdir(deep)
    dst = path_of_length(deep, path_max(deep) - len(longest()))

    run = run_launcher(["--quiet"] + ([option] if option else []) + [src, dst])

    assert run.returncode == 0, run.describe()
    assert closing_of(run)[0] == len(NAMES), run.describe()
    assert len(os.listdir(os.path.join(dst, b"Annotations"))) == len(NAMES)


def test_without_the_check_a_pair_the_list_cannot_carry_is_copied(tmp_path):
    src = make_dataset(str(tmp_path / "src"), ["n1", "n2 "])
    dst = tmp_path / "dst"

    refused = run_launcher([src, dst])
    assert refused.returncode == 1 and not dst.exists(), refused.describe()
    run = run_launcher(["--no-check", "--quiet", src, dst])

    assert run.returncode == 0, run.describe()
    assert closing_of(run)[0] == 2, run.describe()
    assert len(os.listdir(dst / "JPEGImages")) == 2
