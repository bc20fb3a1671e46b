"""The run's own files where Windows treats files otherwise than POSIX, on
every host: read-only sources, whose copies the run must still remove (a
pair that fails, a resume's stage) while the sources keep their bits; split
lists in UTF-8, UTF-8 with a byte-order mark and UTF-16, whose non-ASCII
names meet the pairs' names as text; and a resume whose source is on
another volume than its destination, which the Windows host cannot stage
as hard links."""
import codecs
import os
import stat

import pytest

from launcher_run import run_launcher
from on_disk import fs, make_dataset

HIDDEN = b".marlstone-"
# What a stopped run keeps for its resume, in DST itself, and the source's
# listing kept beside the list.
JOURNAL = b".marlstone-journal-"
SOURCE = b".marlstone-source-"


def image(name):
    return b"\xff\xd8" + name.encode("utf-8") * 40


def hidden_under(dst):
    """Every hidden name the run left under dst (temporaries, probes,
    stages), with its folder; a stopped run's journal and the source's
    listing are not."""
    return [os.path.join(folder, n) for folder, _, files in os.walk(dst) for n in files + _dirs(folder)
            if n.startswith(HIDDEN) and not n.startswith((JOURNAL, SOURCE))]


def _dirs(folder):
    return [n for n in os.listdir(folder) if os.path.isdir(os.path.join(folder, n))]


def new_name_of(dst, name):
    """The new name of the pair `name`, found by its image's bytes."""
    folder = os.path.join(dst, b"JPEGImages")
    found = [f[:-4] for f in os.listdir(folder) if open(os.path.join(folder, f), "rb").read() == image(name)]
    assert len(found) == 1, (name, found)
    return found[0]


def modes(root):
    return {path: os.stat(path).st_mode for path in (os.path.join(f, n) for f, _, ns in os.walk(root) for n in ns)}


def make_read_only(root):
    for path in modes(root):
        os.chmod(path, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)


def test_read_only_sources_a_failing_pair_leaves_nothing_and_a_resume_finishes_the_run(tmp_path):
    names = ["r%d" % k for k in range(6)]
    src = fs(make_dataset(str(tmp_path / "src"), names, jpg=image))
    # The fourth pair's image cannot be read: its annotation's copy, read-only
    # as its source, is written before the job stops at the image.
    failing = os.path.join(src, b"JPEGImages", b"r3.jpg")
    os.unlink(failing)
    os.mkdir(failing)
    make_read_only(src)
    dst = fs(tmp_path / "dst")

    stopped = run_launcher(["--no-check", src, dst])

    assert stopped.returncode != 0, stopped.describe()
    assert hidden_under(dst) == [], stopped.describe()
    # The pairs listed before the one that failed, whole, and nothing else.
    recorded = [line.split(b" -> ")[1].strip() for line in open(os.path.join(dst, b"rename.txt"), "rb")]
    for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")):
        assert sorted(os.listdir(os.path.join(dst, folder))) == sorted(new + ext for new in recorded), \
            stopped.describe()

    os.rmdir(failing)
    with open(failing, "wb") as f:
        f.write(image("r3"))
    make_read_only(src)
    before = modes(src)
    resumed = run_launcher(["--resume", src, dst])
    again = run_launcher(["--resume", src, dst])

    assert resumed.returncode == 0, resumed.describe()
    # The image the run found a folder is a file again: another size.
    assert resumed.messages[0] == b"%s changed since the run in it began: 1 pair (r3) edited: another size" % src, \
        resumed.describe()
    assert resumed.messages[1] == b"resuming: %d of 6 pairs are recorded in %s; copying %d more" % (
        len(recorded), os.path.join(dst, b"rename.txt"), 6 - len(recorded)), resumed.describe()
    assert again.returncode == 0, again.describe()
    assert hidden_under(dst) == []
    assert modes(src) == before
    for name in names:
        with open(os.path.join(dst, b"JPEGImages", new_name_of(dst, name) + b".jpg"), "rb") as f:
            assert f.read() == image(name)
    assert sorted(os.listdir(dst)) == [SOURCE, b"Annotations", b"JPEGImages", b"rename.txt"]
    assert run_launcher(["--verify", src, dst]).returncode == 0


NON_ASCII = ["plain", "caf\u00e9", "na\u00efve"]
# (list, how its file is written)
ENCODINGS = [
    ("utf8.txt", lambda text: text.encode("utf-8")),
    ("utf8_mark.txt", lambda text: codecs.BOM_UTF8 + text.encode("utf-8")),
    ("utf16.txt", lambda text: codecs.BOM_UTF16_LE + text.encode("utf-16-le")),
]


def test_split_lists_carry_their_non_ascii_names_in_the_encoding_of_their_files(tmp_path):
    src = fs(make_dataset(str(tmp_path / "src"), NON_ASCII, jpg=image))
    main = os.path.join(src, b"ImageSets", b"Main")
    os.makedirs(main)
    for list_name, encode in ENCODINGS:
        with open(os.path.join(main, list_name.encode()), "wb") as f:
            f.write(encode("".join("%s %d\n" % (n, k) for k, n in enumerate(NON_ASCII))))
    dst = fs(tmp_path / "dst")

    run = run_launcher(["--carry-splits", src, dst])

    assert run.returncode == 0, run.describe()
    assert run.messages[:-1] == [b"3 split lists carried with the new names"], run.describe()
    new = [new_name_of(dst, n).decode() for n in NON_ASCII]
    for list_name, encode in ENCODINGS:
        with open(os.path.join(dst, b"ImageSets", b"Main", list_name.encode()), "rb") as f:
            assert f.read() == encode("".join("%s %d\n" % (n, k) for k, n in enumerate(new))), list_name


def stop_after(dst, kept):
    """DST as a run that stopped after `kept` pairs leaves it: the later
    records cut off, their copies gone."""
    path = os.path.join(dst, b"rename.txt")
    with open(path, "rb") as f:
        lines = f.read().splitlines(True)
    with open(path, "wb") as f:
        f.write(b"".join(lines[:kept]))
    for line in lines[kept:]:
        new = line.split(b" -> ")[1].strip()
        for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")):
            os.unlink(os.path.join(dst, folder, new + ext))


@pytest.mark.parametrize("kept,said", [
    (4, b"nothing to copy: the 4 pairs of %(src)s are recorded in %(list)s"),
    (1, b"resuming: 1 of 4 pairs are recorded in %(list)s; copying 3 more"),
], ids=["finished", "stopped"])
def test_a_resume_from_another_volume_copies_what_is_left(tmp_path, mounts, kept, said):
    other = mounts.mount("other", "mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs")
    names = ["r%d" % k for k in range(4)]
    src = fs(make_dataset(os.path.join(os.fsdecode(other), "src"), names, jpg=image))
    make_read_only(os.path.join(src, b"JPEGImages"))
    dst = fs(tmp_path / "dst")
    assert run_launcher([src, dst]).returncode == 0
    stop_after(dst, kept)
    before = modes(src)

    run = run_launcher(["--resume", src, dst])

    assert run.returncode == 0, run.describe()
    assert run.messages[0] == said % {b"src": src, b"list": os.path.join(dst, b"rename.txt")}, run.describe()
    for name in names:
        with open(os.path.join(dst, b"JPEGImages", new_name_of(dst, name) + b".jpg"), "rb") as f:
            assert f.read() == image(name)
    assert sorted(os.listdir(dst)) == [SOURCE, b"Annotations", b"JPEGImages", b"rename.txt"]
    assert hidden_under(dst) == []
    assert modes(src) == before
    assert run_launcher(["--verify", src, dst]).returncode == 0
