"""--carry-splits: the split and per-class lists of two datasets merged into
one destination follow the new names, keep their other columns and line
ends, and a name that no pair of the run carries is reported and left out."""
import os

from launcher_run import closing_of, run_launcher
from nothing_lost import listing, rename_records
from on_disk import fs, make_dataset


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def dataset_with_splits(root, names, lists):
    """A dataset root of names, with lists {relative path under ImageSets: bytes}."""
    src = fs(make_dataset(root, names))
    for rel, data in lists.items():
        write(os.path.join(src, b"ImageSets", fs(rel)), data)
    return src


def run_into(src, dst, prefix):
    run = run_launcher(["--carry-splits", "--prefix", prefix, src, dst])
    records = rename_records(os.path.join(dst, fs(prefix) + b"rename.txt"), listing(src), prefix)
    return run, {fs(old): fs(new) for old, new in records}


def test_splits_of_two_datasets_merge_under_the_new_names(tmp_path):
    first = dataset_with_splits(str(tmp_path / "first"), ["000005", "000007", "000009"], {
        "Main/train.txt": b"000005\n000009\n",
        "Main/val.txt": b"000007\r\n",
        "Main/cat_train.txt": b"000005  1\n000007 -1\n000009  0\n",
        "Segmentation/train.txt": b"000009",
    })
    second = dataset_with_splits(str(tmp_path / "second"), ["2008_000001", "2008_000002"], {
        "Main/train.txt": b"2008_000001\n2008_000002\n2008_000404\n",
        "Main/cat_train.txt": b"2008_000001 -1\n2008_000002  1\n",
        "Main/notes.md": b"not a list\n",
    })
    dst = fs(tmp_path / "dst")

    one, a = run_into(first, dst, "a_")
    two, b = run_into(second, dst, "b_")

    assert one.returncode == 0 and one.messages[:-1] == [b"4 split lists carried with the new names"], \
        one.describe()
    assert two.returncode == 0 and closing_of(two)[2] == os.path.join(dst, b"b_rename.txt"), two.describe()
    assert two.messages[:-1] == [
        os.path.join(second, b"ImageSets/Main/train.txt")
        + b": 1 name that this run did not copy, left out: 2008_000404",
        b"2 split lists carried with the new names"], two.describe()
    sets = os.path.join(dst, b"ImageSets")
    assert read(os.path.join(sets, b"Main/train.txt")) == b"".join(
        n + b"\n" for n in (a[b"000005"], a[b"000009"], b[b"2008_000001"], b[b"2008_000002"]))
    assert read(os.path.join(sets, b"Main/val.txt")) == a[b"000007"] + b"\r\n"
    assert read(os.path.join(sets, b"Main/cat_train.txt")) == (
        a[b"000005"] + b"  1\n" + a[b"000007"] + b" -1\n" + a[b"000009"] + b"  0\n"
        + b[b"2008_000001"] + b" -1\n" + b[b"2008_000002"] + b"  1\n")
    assert read(os.path.join(sets, b"Segmentation/train.txt")) == a[b"000009"] + b"\n"
    assert sorted(os.listdir(sets)) == [b"Main", b"Segmentation"]
    assert sorted(os.listdir(os.path.join(sets, b"Main"))) == [b"cat_train.txt", b"train.txt", b"val.txt"]


def test_a_list_that_dst_has_keeps_its_own_bytes_first(tmp_path):
    src = dataset_with_splits(str(tmp_path / "src"), ["x1"], {"Main/trainval.txt": b"x1\n"})
    dst = fs(tmp_path / "dst")
    own = b"# kept as it was\r\nfeedf00d  \t-1"         # no line end at its end
    write(os.path.join(dst, b"ImageSets/Main/trainval.txt"), own)

    run, new = run_into(src, dst, "")

    assert run.returncode == 0, run.describe()
    assert read(os.path.join(dst, b"ImageSets/Main/trainval.txt")) == own + b"\n" + new[b"x1"] + b"\n"


def test_a_source_without_split_lists_is_said_to_have_none(tmp_path):
    src = fs(make_dataset(str(tmp_path / "src"), ["n1"]))
    write(os.path.join(src, b"ImageSets/Main/notes.md"), b"not a list\n")
    dst = fs(tmp_path / "dst")

    run, _ = run_into(src, dst, "")

    assert run.returncode == 0, run.describe()
    folders = b", ".join(os.path.join(src, b"ImageSets", f) for f in (b"Main", b"Layout", b"Segmentation"))
    assert run.messages[:-1] == [b"no split lists carried: %s has none (no *.txt in %s)" % (src, folders)], \
        run.describe()
    assert not os.path.exists(os.path.join(dst, b"ImageSets"))
