"""Bad and odd input, one table: argument counts, empty strings, folders that
are missing or are files, destinations inside the source, names of every
awkward form, links, long prefixes.  Each case states its outcome (success
with every pair copied, or the exception, errno and step line), and every
case checks that nothing that stood before was changed or removed, that each
record names whole copies and that the source is as it was."""
import dataclasses
import errno
import os
from typing import Optional

import pytest

import harness
from harness import on_host, run_job
from nothing_lost import check_nothing_lost, listing, progress_lines
from on_disk import make_dataset, tree
from step_table import step
from tables import table_params

JOB = b"marlstone"
NORMAL = [b"n1", b"n2", b"n3"]
PRIOR = {b"Annotations/feedf00d.xml": b"<prior/>", b"JPEGImages/feedf00d.jpg": b"\xff\xd8prior"}


@dataclasses.dataclass
class Setup:
    argv: list
    cwd: bytes
    src: Optional[bytes] = None       # the root whose pairs the job reads
    dst: Optional[bytes] = None       # the root the job writes
    listed_after: bool = False        # the run itself adds an entry to the listing


@dataclasses.dataclass
class Ok:
    prefix: bytes = b""


# The errno of a failure that the system's own calls give, where the
# Windows host gives its own: that of the reference script, which makes the
# same call at the same line, in the same case under the same host.
SAME_AS_REFERENCE = "the reference script's"


def os_errno(code):
    return on_host(code, SAME_AS_REFERENCE)


@dataclasses.dataclass
class Fails:
    etype: str
    line: int
    errno: Optional[int] = None       # or SAME_AS_REFERENCE
    at: Optional[bytes] = None        # the entry whose pair fails; None: before any pair
                                      # or at the first one listed


class Work:
    """The case's folder: cwd/, src/, dst/ and whatever a case adds."""

    def __init__(self, root):
        self.root = os.fsencode(str(root))
        self.cwd = self.path(b"cwd")
        os.makedirs(self.cwd)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def data(self, names=NORMAL, rel=b"src", **contents):
        return os.fsencode(make_dataset(self.path(rel), names, **contents))

    def prior(self, dst):
        """A previous run's pair in `dst`, which the job must leave alone."""
        for rel, content in PRIOR.items():
            os.makedirs(os.path.dirname(os.path.join(dst, rel)), exist_ok=True)
            with open(os.path.join(dst, rel), "wb") as f:
                f.write(content)
        return dst

    def run(self, *args, src=None, dst=None, **kw):
        """The usual case: argv = [job, src, dst, *args], dst holding a prior pair."""
        src = self.data() if src is None else src
        dst = self.prior(self.path(b"dst")) if dst is None else dst
        return Setup([JOB, src, dst] + list(args), self.cwd, src, dst, **kw)


def needing(what, build):
    """A case that skips where the host cannot give `what` (harness.needs)."""
    def build_there(w):
        harness.needs(what)
        return build(w)
    return build_there


def odd_names(*names, jpg=None):
    """A case whose source holds the normal pairs and the given names."""
    def build(w):
        return w.run(src=w.data(NORMAL + list(names), jpg=jpg))
    return build


def with_entry(make):
    """A case whose source annotations folder gets one more entry from make(folder)."""
    def build(w):
        src = w.data()
        make(os.path.join(src, b"Annotations"))
        return w.run(src=src)
    return build


def file_at(rel):
    """A case whose destination has a file at `rel` (under the work folder)."""
    def build(w):
        target = w.path(rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(b"a file where a folder should be")
        return w.run(dst=w.path(b"dst"))
    return build


def source_with_annotations_file(w):
    os.makedirs(w.path(b"src", b"JPEGImages"))
    with open(w.path(b"src", b"Annotations"), "wb") as f:
        f.write(b"not a folder")
    return w.run(src=w.path(b"src"))


def source_without_images(w):
    src = w.data(jpg=lambda name: None)
    os.rmdir(os.path.join(src, b"JPEGImages"))
    return w.run(src=src)


def linked_image(w):
    src = w.data(NORMAL + [b"linked"])
    jpg = os.path.join(src, b"JPEGImages")
    os.rename(os.path.join(jpg, b"linked.jpg"), os.path.join(src, b"target.jpg"))
    os.symlink(b"../target.jpg", os.path.join(jpg, b"linked.jpg"))
    return w.run(src=src)


def dangling_image(w):
    src = w.data(NORMAL + [b"dangling"])
    jpg = os.path.join(src, b"JPEGImages")
    os.unlink(os.path.join(jpg, b"dangling.jpg"))
    os.symlink(b"nowhere.jpg", os.path.join(jpg, b"dangling.jpg"))
    return w.run(src=src)


P200 = b"p" * 200
E200 = "\u00e9".encode() * 200     # 200 characters, 400 bytes
P243 = b"q" * 243                   # new names of exactly 255 bytes
P245 = b"r" * 245                   # rename list of 255 bytes, new names of 257


CASES = [
    # id, build(work) -> Setup, expected outcome
    ("argv-1", lambda w: Setup([JOB], w.cwd), Fails("IndexError", step.read_from_dir)),
    ("argv-2", lambda w: Setup([JOB, w.data()], w.cwd), Fails("IndexError", step.read_to_dir)),
    ("argv-3", lambda w: w.run(), Ok()),
    ("argv-4", lambda w: w.run(b"p_"), Ok(b"p_")),
    ("argv-6", lambda w: w.run(b"p_", b"x/y", b""), Ok(b"p_")),
    ("empty-prefix", lambda w: w.run(b""), Ok()),
    ("empty-source-is-the-cwd",
     lambda w: Setup([JOB, b"", w.prior(w.path(b"dst"))], w.data(), w.path(b"src"), w.path(b"dst")),
     Ok()),
    ("empty-source-elsewhere", lambda w: Setup([JOB, b"", w.prior(w.path(b"dst"))], w.cwd, None,
                                               w.path(b"dst")),
     Fails("OSError", step.list_names, errno.ENOENT)),
    ("empty-destination-is-the-cwd",
     lambda w: Setup([JOB, w.data(), b""], w.prior(w.cwd), w.path(b"src"), w.cwd), Ok()),
    ("both-empty", lambda w: Setup([JOB, b"", b""], w.data(), w.path(b"src"), w.path(b"src")), Ok()),
    ("missing-source-root", lambda w: w.run(src=w.path(b"nowhere")),
     Fails("OSError", step.list_names, errno.ENOENT)),
    ("source-without-images", source_without_images,
     Fails("IOError", step.copy_image, errno.ENOENT)),
    ("source-annotations-a-file", source_with_annotations_file,
     Fails("OSError", step.list_names, os_errno(errno.ENOTDIR))),
    ("destination-a-file", file_at(b"dst"), Fails("OSError", step.make_to_xml_dir, os_errno(errno.ENOTDIR))),
    # The copies are staged in a hidden folder of the run's own inside each
    # destination folder: it is that folder's mkdir that meets the file, a
    # call the reference script never makes; the Windows host finds no such
    # path there.
    ("destination-annotations-a-file", file_at(b"dst/Annotations"),
     Fails("OSError", step.copy_annotation, on_host(errno.ENOTDIR, errno.ENOENT))),
    ("destination-images-a-file", file_at(b"dst/JPEGImages"),
     Fails("OSError", step.copy_image, on_host(errno.ENOTDIR, errno.ENOENT))),
    ("destination-is-the-source", lambda w: w.run(dst=w.data()), Ok()),
    ("destination-inside-the-source", lambda w: w.run(dst=os.path.join(w.data(), b"out")), Ok()),
    # Made before the listing is taken, so the listing holds it.
    ("destination-inside-source-annotations",
     lambda w: w.run(dst=os.path.join(w.data(), b"Annotations", b"out"), listed_after=True),
     Fails("IOError", step.copy_annotation, errno.ENOENT, b"out")),
    ("spaces", odd_names(b"a b", b" lead", b"trail ", b"   "), Ok()),
    ("leading-dash", odd_names(b"-a", b"--help", b"-"), Ok()),
    ("non-ascii-bytes", needing("undecodable names",
                                odd_names("caf\u00e9".encode(), b"\xff\xfe\x80", "\u65e5".encode() * 12)), Ok()),
    ("255-bytes", needing("paths past 260", odd_names(b"n" * 251, b"m" * 240)), Ok()),
    ("several-dots", odd_names(b"a.b", b"a.b.c", b"v1.2.3.", b"x..y"), Ok()),
    ("newline-in-name", needing("newlines in names", odd_names(b"two\nlines", b"\n")), Ok()),
    ("dot-file-annotation", odd_names(b""), Fails("IOError", step.copy_annotation, errno.ENOENT, b".xml")),
    ("sub-folder", with_entry(lambda f: os.mkdir(os.path.join(f, b"sub"))),
     Fails("IOError", step.copy_annotation, errno.ENOENT, b"sub")),
    ("sub-folder-named-xml", with_entry(lambda f: os.mkdir(os.path.join(f, b"dir.xml"))),
     Fails("IOError", step.copy_annotation, os_errno(errno.EISDIR), b"dir")),
    ("non-xml-file", with_entry(lambda f: open(os.path.join(f, b"notes.txt"), "wb").close()),
     Fails("IOError", step.copy_annotation, errno.ENOENT, b"notes")),
    ("non-xml-beside-its-xml",
     with_entry(lambda f: open(os.path.join(f, NORMAL[1] + b".txt"), "wb").close()), Ok()),
    ("zero-byte-image", odd_names(b"empty", jpg=lambda n: b"" if n == b"empty" else b"\xff\xd8" + n), Ok()),
    ("image-a-link", linked_image, Ok()),
    ("image-a-dangling-link", dangling_image, Fails("IOError", step.copy_image, errno.ENOENT, b"dangling")),
    ("prefix-200-ascii", lambda w: w.run(P200), Ok(P200)),
    ("prefix-200-two-byte-chars", needing("paths past 260", lambda w: w.run(E200)),
     Fails("IOError", step.open_rename_list, errno.ENAMETOOLONG)),
    ("prefix-names-of-255-bytes", lambda w: w.run(P243), Ok(P243)),
    # The copies go to temporaries of short names; the first final name
    # given is the one that is too long.
    ("prefix-names-of-257-bytes", needing("paths past 260", lambda w: w.run(P245)),
     Fails("OSError", step.publish_pair, errno.ENAMETOOLONG)),
    ("prefix-with-separator", lambda w: w.run(b"a/b"), Fails("ValueError", step.read_prefix)),
    ("prefix-absolute", lambda w: w.run(b"/tmp/x"), Fails("ValueError", step.read_prefix)),
    ("prefix-dot-dot", lambda w: w.run(b".."), Ok(b"..")),
    # A drive on the Windows host, where a name holding ":" is no plain name.
    ("prefix-drive-form", lambda w: w.run(b"C:"), on_host(Ok(b"C:"), Fails("ValueError", step.read_prefix))),
    ("prefix-leading-dash", lambda w: w.run(b"-rf "), Ok(b"-rf ")),
]

def snapshot(path):
    if path is None or not os.path.lexists(path):
        return None
    return tree(path) if os.path.isdir(path) else open(path, "rb").read()


def inside(path, root):
    rel = os.path.relpath(os.path.realpath(os.fsdecode(path)), os.path.realpath(os.fsdecode(root)))
    return rel if rel != os.curdir and not rel.startswith(os.pardir) else None


@pytest.mark.parametrize("build,expect", table_params(CASES))
def test_bad_input(tmp_path, build, expect):
    w = Work(tmp_path)
    s = build(w)
    src = s.src if s.src is not None else None
    has_listing = src is not None and os.path.isdir(os.path.join(src, b"Annotations"))
    order = listing(src) if has_listing and not s.listed_after else []
    src_before, dst_before, cwd_before = snapshot(src), snapshot(s.dst), snapshot(s.cwd)

    out = run_job(s.argv, cwd=s.cwd)
    if s.listed_after:
        order = listing(src)

    prefix = b""
    if isinstance(expect, Ok):
        out.expect_ok()
        prefix = expect.prefix
    else:
        out.expect_error(expect.etype, expect.line)
        code = expect.errno
        if code == SAME_AS_REFERENCE:
            there = build(Work(tmp_path / "reference"))
            code = run_job(there.argv, cwd=there.cwd, reference=True).expect_error(
                expect.etype, expect.line).error["errno"]
        if code is not None:
            assert out.error["errno"] == code, out.describe()
    list_name = (s.argv[3] if len(s.argv) > 3 else b"") + b"rename.txt"
    list_made = isinstance(expect, Ok) or expect.line > 27

    if s.dst is None:
        assert snapshot(s.cwd) == cwd_before
    elif list_made:
        records, in_flight = check_nothing_lost(src or w.path(b"nowhere"), s.dst, order,
                                                dst_before or {}, list_name=list_name,
                                                prefix=prefix)
        if isinstance(expect, Ok):
            assert (len(records), in_flight) == (len(order), {})
        else:
            at = order.index(expect.at) if expect.at is not None else 0
            # The pair that stopped is removed whole.
            assert (len(records), in_flight) == (at, {})
        assert out.stdout == progress_lines(records, len(order))
    else:
        # Nothing but the destination folders made before the failing step.
        made = {19: [], 21: ["Annotations"], 27: ["Annotations", "JPEGImages"]}.get(expect.line, [])
        after = snapshot(s.dst)
        if isinstance(dst_before, dict):
            assert {k: v for k, v in after.items() if k in dst_before} == dst_before
            assert {k: v for k, v in after.items() if k not in dst_before} == \
                {k: "dir" for k in made if k not in dst_before}
        else:
            assert after == dst_before
        assert out.stdout == b""

    if src_before is not None:
        src_after = snapshot(src)
        assert {k: src_after.get(k) for k in src_before} == src_before
        # What the run added to the source lies in its destination.
        grown = set(src_after) - set(src_before)
        within = inside(s.dst, src) if s.dst is not None else None
        if s.dst is not None and os.path.realpath(s.dst) == os.path.realpath(src):
            assert all(os.path.dirname(k) in ("Annotations", "JPEGImages") or k == os.fsdecode(list_name)
                       for k in grown)
        else:
            assert all(within and (k == os.fsdecode(within) or
                                   k.startswith(os.fsdecode(within) + os.sep)) for k in grown), grown
