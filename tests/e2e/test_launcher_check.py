"""The launcher's check before the job, one source per kind of finding: the
exact finding lines, exit 1, and nothing made in the destination nor
changed in the source, whether the check guards a run or --check runs it
alone.  Then the refusal to overwrite an earlier run's rename list, and a
check that passes.  Cases that rest on permission bits run as the user
nobody when the tests run as root."""
import dataclasses
import os
import re
import shutil
from typing import Callable, Optional

import pytest

from child_control import hand_over, unprivileged_user
from harness import HOST
from launcher_run import run_launcher
from nothing_lost import check_nothing_lost, listing
from on_disk import make_dataset, tree
from tables import table_params

NAMES = ["n1", "n2", "n3"]
PRIOR = {"Annotations/feedf00d.xml": b"<prior/>", "JPEGImages/feedf00d.jpg": b"\xff\xd8prior"}
SPARSE = 1 << 42        # an image of 4 TiB that takes no room in the source


def fs(path):
    return os.fsencode(path)


@dataclasses.dataclass
class Work:
    """The case's folder: src/ (the normal pairs) and dst/ (a prior pair)."""
    root: bytes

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


def source_with(change):
    """The normal source changed by change(src), into the prior destination."""
    def build(w):
        src = w.source()
        change(src)
        w.prior()
        return src, w.dst, []
    return build


def finding(*templates):
    """Finding lines with {src} and {dst} filled in."""
    return lambda src, dst: [t.replace(b"{src}", src).replace(b"{dst}", dst) for t in templates]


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


def space_line(src, dst):
    """What the destination needs: every copy and the rename list's records,
    each rounded up to whole blocks of its device."""
    block = os.statvfs(dst).f_frsize
    sizes = [os.path.getsize(at(src, folder, name))
             for folder in ("Annotations", "JPEGImages") for name in os.listdir(at(src, folder))]
    sizes.append(sum(len(b"%-30s -> " % os.fsencode(n)) + 8 + 1 for n in NAMES))
    need = sum(-(-size // block) * block for size in sizes)
    return [re.compile(re.escape(dst) + b": too little free space: %d bytes needed, \\d+ free" % need)]


def long_prefix(w):
    w.source()
    w.prior()
    return w.src, w.dst, ["--prefix", "q" * 246]


def many_missing_images(w):
    src = w.source(["m%02d" % k for k in range(25)] + NAMES,
                   jpg=lambda n: None if n.startswith("m") else b"\xff\xd8" + os.fsencode(n))
    w.prior()
    return src, w.dst, []


def missing_images_cut(src, dst):
    missing = [b for b in listing(src) if b.startswith(b"m")]
    return [at(src, "JPEGImages", b + b".jpg") + b": no such image" for b in missing[:20]] + [b"and 5 more"]


CASES = [
    ("entry-not-xml", Case(source_with(lambda s: touch(at(s, "Annotations", "notes.txt"))),
                           finding(b"{src}/Annotations/notes.txt: not a .xml file"))),
    ("entry-a-folder", Case(source_with(lambda s: os.mkdir(at(s, "Annotations", "dir.xml"))),
                            finding(b"{src}/Annotations/dir.xml: annotation is not a regular file"))),
    ("entry-a-dangling-link",
     Case(source_with(lambda s: os.symlink(b"nowhere.xml", at(s, "Annotations", "gone.xml"))),
          finding(b"{src}/Annotations/gone.xml: no such annotation"))),
    ("annotation-unreadable", Case(source_with(lambda s: os.chmod(at(s, "Annotations", "n2.xml"), 0)),
                                   finding(b"{src}/Annotations/n2.xml: annotation cannot be read"), True)),
    ("image-missing", Case(source_with(lambda s: os.unlink(at(s, "JPEGImages", "n2.jpg"))),
                           finding(b"{src}/JPEGImages/n2.jpg: no such image"))),
    ("image-a-folder",
     Case(source_with(lambda s: (os.unlink(at(s, "JPEGImages", "n2.jpg")), os.mkdir(at(s, "JPEGImages", "n2.jpg")))),
          finding(b"{src}/JPEGImages/n2.jpg: image is not a regular file"))),
    ("image-unreadable", Case(source_with(lambda s: os.chmod(at(s, "JPEGImages", "n2.jpg"), 0)),
                              finding(b"{src}/JPEGImages/n2.jpg: image cannot be read"), True)),
    ("source-missing", Case(lambda w: (w.path("nowhere"), w.dst, []),
                            finding(b"{src}/Annotations: cannot list the folder: No such file or directory",
                                    b"{src}/JPEGImages: no such folder"))),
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
    ("names-too-long", Case(long_prefix, finding(
        b"{dst}/Annotations: new names of 258 bytes, longer than the 255 its file system allows",
        b"{dst}/JPEGImages: new names of 258 bytes, longer than the 255 its file system allows",
        b"{dst}/" + b"q" * 246 + b"rename.txt: a name of 256 bytes, longer than the 255 its file system allows"))),
    ("long-list-cut", Case(many_missing_images, missing_images_cut, problems=25)),
]


def matches(line, want):
    return want.fullmatch(line) is not None if isinstance(want, re.Pattern) else line == want


def snapshot(path):
    return tree(path) if os.path.lexists(path) else None


def metadata(root):
    """{relative path: (mode, size, mtime)} of everything under root: the
    source is compared by this, since it may hold a 4 TiB sparse image."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            st = os.lstat(os.path.join(folder, name))
            found[os.path.relpath(os.path.join(folder, name), root)] = \
                (st.st_mode, st.st_size, st.st_mtime_ns)
    return found


def launcher_needs():
    """What the user nobody must read to run the launcher from the build."""
    return (HOST.module_path, os.path.join(HOST.module_dir, "marlstone_copy", "command.py"))


@pytest.mark.parametrize("mode", ["run", "check"])
@pytest.mark.parametrize("case", table_params(CASES))
def test_each_finding_refuses_and_makes_nothing(shared_tmp, case, mode):
    user = unprivileged_user(launcher_needs()) if case.needs_bits else None
    w = Work(fs(shared_tmp))
    src, dst, extra = case.build(w)
    if user is not None:
        hand_over(shared_tmp, user)
    want = case.lines(src, dst)
    src_before, dst_before = metadata(src), snapshot(dst)

    run = run_launcher(([b"--check"] if mode == "check" else []) + extra + [src, dst],
                       cwd=shared_tmp, user=user)

    assert run.returncode == 1, run.describe()
    assert run.stdout == b"", run.describe()
    *findings, last = run.messages
    assert len(findings) == len(want) and all(map(matches, findings, want)), run.describe()
    count = case.problems or len(want)
    problems = b"1 problem" if count == 1 else b"%d problems" % count
    assert last == (b"check failed: " if mode == "check" else b"not started, nothing was made: ") \
        + problems + b" found", run.describe()
    assert snapshot(dst) == dst_before
    assert metadata(src) == src_before


def test_a_passing_check_counts_the_pairs_and_makes_nothing(tmp_path):
    src = make_dataset(str(tmp_path / "src"), NAMES, jpg=lambda n: b"j" * 1000)
    dst = tmp_path / "dst"

    run = run_launcher(["--check", src, dst])

    xml_bytes = sum(os.path.getsize(os.path.join(src, "Annotations", n + ".xml")) for n in NAMES)
    assert (run.returncode, run.stderr) == (0, b""), run.describe()
    assert run.stdout == b"marlstone-copy: check passed: 3 pairs, %d bytes to copy\n" % (xml_bytes + 3000)
    assert not dst.exists()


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
    # Each copy and the rename list take a whole page of the tmpfs: one pair
    # needs 3 pages, two pairs need 5.
    src = make_dataset(str(tmp_path / "src"), NAMES[:pairs])
    dst = small_device(3) / "dst"

    run = run_launcher([src, dst])

    if fits:
        assert (run.returncode, run.stderr) == (0, b""), run.describe()
        records, _ = check_nothing_lost(src, dst, listing(src), {})
        assert len(records) == 1
    else:
        assert run.returncode == 1, run.describe()
        assert run.messages == [fs(dst) + b": too little free space: 20480 bytes needed, 12288 free",
                                b"not started, nothing was made: 1 problem found"]
        assert not dst.exists()
