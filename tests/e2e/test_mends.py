"""Where the job deliberately goes beyond the plain script: new names never
overwrite anything, every record is on disk before the next pair starts, and
the prefix must be a plain name.  The reference job has none of this; some
tests run it too, to show that the check can tell the two apart."""
import os

import pytest

from harness import make_dataset, rename_list_prelude, rename_records, run_job, tree, uuid_prelude

X, Y, Z = 0x0000aaaa, 0x0000bbbb, 0x0000cccc


def hexname(v):
    return "%08x" % v


def sources_intact(tmp_path, dst, records):
    """Every copy in dst holds the bytes of the pair its record names."""
    snap = tree(dst)
    for old, new in records:
        assert snap["Annotations/%s.xml" % new] == (tmp_path / "src/Annotations" / (old + ".xml")).read_bytes()
        assert snap["JPEGImages/%s.jpg" % new] == (tmp_path / "src/JPEGImages" / (old + ".jpg")).read_bytes()


UUID_CALLS = "report['calls'] = sys.modules['uuid'].calls\n"


@pytest.mark.parametrize("prefix", [None, "p_", ""])
def test_repeating_uuid_gives_distinct_names(tmp_path, prefix):
    src = make_dataset(str(tmp_path / "src"), ["a", "b", "c"])
    dst = tmp_path / "dst"
    argv = ["job", src, str(dst)] + ([] if prefix is None else [prefix])
    out = run_job(argv, prelude=uuid_prelude([X, X, X, Y]), epilogue=UUID_CALLS).expect_ok()
    records = rename_records(str(dst / ((prefix or "") + "rename.txt")))
    p = prefix or ""
    # X; X and X again are taken, Y; then the next fresh value
    assert [new for _, new in records] == [p + hexname(X), p + hexname(Y), p + hexname(Y + 1)]
    assert out.report["calls"] == 5
    sources_intact(tmp_path, dst, records)


def plant_file(path):
    path.write_bytes(b"already here")


def plant_dangling(path):
    os.symlink("no-such-target", str(path))


@pytest.mark.parametrize("folder,ext", [("Annotations", ".xml"), ("JPEGImages", ".jpg")])
@pytest.mark.parametrize("plant", [plant_file, plant_dangling], ids=["file", "dangling link"])
@pytest.mark.parametrize("prefix", [None, "p_", u"u_"], ids=["none", "str", "unicode"])
def test_name_standing_in_destination_is_drawn_again(tmp_path, folder, ext, plant, prefix):
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    make_dataset(str(dst), [])
    p = prefix or ""
    planted = dst / folder / (p + hexname(X) + ext)
    plant(planted)
    before = tree(dst)
    prelude = uuid_prelude([X, Y])
    if prefix is not None:
        prelude += "import sys\nsys.argv[3] = %s%r\n" % ("u" if prefix == "u_" else "", prefix)
    argv = ["job", src, str(dst)] + ([] if prefix is None else [prefix])
    out = run_job(argv, prelude=prelude, epilogue=UUID_CALLS).expect_ok()
    records = rename_records(str(dst / (p + "rename.txt")))
    assert records == [("a", p + hexname(Y))]
    assert out.report["calls"] == 2
    after = tree(dst)
    assert after[os.path.relpath(str(planted), str(dst))] == before[os.path.relpath(str(planted), str(dst))]
    sources_intact(tmp_path, dst, records)


def test_planted_name_without_the_prefix_is_not_taken(tmp_path):
    # "0000aaaa.xml" is not "p_0000aaaa.xml": the first draw stands.
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    make_dataset(str(dst), [hexname(X)])
    out = run_job(["job", src, str(dst), "p_"], prelude=uuid_prelude([X, Y]), epilogue=UUID_CALLS).expect_ok()
    assert rename_records(str(dst / "p_rename.txt")) == [("a", "p_" + hexname(X))]
    assert out.report["calls"] == 1


# uuid1() results whose text is not 8 lowercase hex digits: names are then
# checked on disk.
UUID_TEXTS = r'''
import sys, types
_texts = %r
_fake = types.ModuleType("uuid")
_fake.calls = 0
class _Drawn(object):
    def __init__(self, text): self.text = text
    def __str__(self): return self.text
def _uuid1():
    n = _fake.calls
    _fake.calls = n + 1
    return _Drawn(_texts[n] if n < len(_texts) else "%%08x-fresh" %% n)
_fake.uuid1 = _uuid1
sys.modules["uuid"] = _fake
'''

def registry_draws(repeats):
    # pair 1 gets X; pair 2 draws Y `repeats` times, then Y + 1
    return uuid_prelude([X] + [Y] * repeats), hexname(X), hexname(Y), hexname(Y + 1)


def disk_draws(repeats):
    # texts that are no hex digits are checked on disk; then a fresh text
    texts = ["first---"] + ["NOT-HEX-"] * repeats
    return UUID_TEXTS % (texts,), "first---", "NOT-HEX-", "%08x" % (repeats + 1)


@pytest.mark.parametrize("draws", [registry_draws, disk_draws], ids=["in memory", "on disk"])
@pytest.mark.parametrize("repeats,fails", [(99, False), (100, True)])
def test_draws_give_up_after_100_collisions(tmp_path, draws, repeats, fails):
    prelude, first, taken, fresh = draws(repeats)
    src = make_dataset(str(tmp_path / "src"), ["a", "b"])
    dst = tmp_path / "dst"
    make_dataset(str(dst), [])
    (dst / "JPEGImages" / ("p_" + taken + ".jpg")).write_bytes(b"taken")
    out = run_job(["job", src, str(dst), "p_"], prelude=prelude, epilogue=UUID_CALLS)
    records = rename_records(str(dst / "p_rename.txt"))
    assert (dst / "JPEGImages" / ("p_" + taken + ".jpg")).read_bytes() == b"taken"
    if not fails:
        out.expect_ok()
        assert [n for _, n in records] == ["p_" + first, "p_" + fresh]
        return
    out.expect_error("OSError", 35)
    assert out.error["errno"] == 17
    assert repr("p_" + taken) in out.error["message"]
    assert out.report["calls"] == 101
    assert [n for _, n in records] == ["p_" + first]
    assert len(tree(dst / "Annotations")) == 1


def test_rerun_into_its_own_source_never_overwrites(tmp_path):
    # The second run lists the first run's copies among its pairs and as
    # names taken.
    root = make_dataset(str(tmp_path / "root"), ["a"])
    run_job(["job", root, root], prelude=uuid_prelude([X])).expect_ok()
    first = tree(root)
    order = [os.path.splitext(n)[0] for n in os.listdir(os.path.join(root, "Annotations"))]
    assert sorted(order) == sorted([hexname(X), "a"])
    out = run_job(["job", root, root], prelude=uuid_prelude([X, X, Y, Z]), epilogue=UUID_CALLS).expect_ok()
    records = rename_records(os.path.join(root, "rename.txt"))
    assert records == [(order[0], hexname(Y)), (order[1], hexname(Z))]
    assert out.report["calls"] == 4
    after = tree(root)
    assert all(after[k] == v for k, v in first.items() if k != "rename.txt")
    assert after["Annotations/%s.xml" % hexname(X)] == first["Annotations/a.xml"]


def test_unicode_destination_listing_counts(tmp_path):
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    make_dataset(str(dst), [hexname(X)])
    before = tree(dst)
    prelude = uuid_prelude([X, Y]) + "import sys\nsys.argv[2] = sys.argv[2].decode('utf-8')\n"
    run_job(["job", src, str(dst)], prelude=prelude).expect_ok()
    assert rename_records(str(dst / "rename.txt")) == [("a", hexname(Y))]
    assert all(tree(dst)[k] == v for k, v in before.items())


# A prefix that is no string: concatenation is its own business.
OBJECT_PREFIX = r'''
import sys
class _Prefix(object):
    def __add__(self, other): return "obj_" + other
sys.argv[3] = _Prefix()
'''


# (drawn texts, prelude for the prefix, the prefix as it shows in names,
# the names expected).  The first text's name is planted in the destination;
# the second pair's first draw repeats the first pair's name.
DISK_CHECKED = {
    "non-hex text": (["NOT-HEX-1", "other--1", "other--1x", "zzzzzzzz"], "", "p_",
                     ["p_other--1", "p_zzzzzzzz"]),
    "upper-case hex": (["ABCDEF01-x", "ABCDEF02-y", "ABCDEF02-z", "abcdef01-w"], "", "p_",
                       ["p_ABCDEF02", "p_abcdef01"]),
    "object prefix": (["0000aaaa-1", "0000bbbb-2", "0000bbbb-3", "0000cccc-4"], OBJECT_PREFIX, "obj_",
                      ["obj_0000bbbb", "obj_0000cccc"]),
    "str subclass adding its own way": (["0000aaaa-1", "0000bbbb-2", "0000bbbb-3", "0000cccc-4"],
                                        "import sys\nclass _S(str):\n"
                                        "    def __add__(self, other): return 'sub_' + other\n"
                                        "sys.argv[3] = _S('q_')\n", "sub_", ["sub_0000bbbb", "sub_0000cccc"]),
    "unicode prefix": (["0000aaaa-1", "0000bbbb-2", "0000bbbb-3", "0000cccc-4"],
                       "import sys\nsys.argv[3] = u'u_'\n", "u_", ["u_0000bbbb", "u_0000cccc"]),
}


@pytest.mark.parametrize("texts,prefix_prelude,prefix,expected", DISK_CHECKED.values(), ids=list(DISK_CHECKED))
def test_odd_texts_and_prefixes_never_overwrite(tmp_path, texts, prefix_prelude, prefix, expected):
    src = make_dataset(str(tmp_path / "src"), ["a", "b"])
    dst = tmp_path / "dst"
    make_dataset(str(dst), [])
    planted = dst / "Annotations" / (prefix + texts[0][:8] + ".xml")
    planted.write_bytes(b"planted")
    out = run_job(["job", src, str(dst), "p_"], prelude=UUID_TEXTS % (texts,) + prefix_prelude,
                  epilogue=UUID_CALLS).expect_ok()
    records = rename_records(str(dst / (prefix + "rename.txt")))
    assert sorted(n for _, n in records) == sorted(expected)
    assert out.report["calls"] == 4
    assert planted.read_bytes() == b"planted"
    sources_intact(tmp_path, dst, records)


def test_non_ascii_unicode_prefix_never_overwrites(tmp_path):
    # The copies are made under the encoded name; the record then cannot be
    # written to a plain file, as with any non-ASCII unicode text.
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    make_dataset(str(dst), [])
    planted = dst / "Annotations" / ("\u00fc_" + hexname(X) + ".xml")
    planted.write_bytes(b"planted")
    prelude = uuid_prelude([X, Y]) + "import sys\nsys.argv[3] = u'\\xfc_'\n"
    out = run_job(["job", src, str(dst), "x"], prelude=prelude, epilogue=UUID_CALLS)
    out.expect_error("UnicodeEncodeError", 48)
    assert planted.read_bytes() == b"planted"
    assert (dst / "JPEGImages" / ("\u00fc_" + hexname(Y) + ".jpg")).read_bytes() == \
        (tmp_path / "src/JPEGImages/a.jpg").read_bytes()
    assert out.report["calls"] == 2


LISTDIR_FAILS_FOR = r'''
import os
_real_listdir = os.listdir
def _listdir(path):
    if path == %r:
        raise %s
    return _real_listdir(path)
os.listdir = _listdir
'''


@pytest.mark.parametrize("folder,ext", [("Annotations", ".xml"), ("JPEGImages", ".jpg")])
def test_unlistable_destination_is_checked_on_disk(tmp_path, folder, ext):
    # A destination folder the host cannot list does not stop the job; the
    # names drawn are then checked on disk, and still never overwrite.
    src = make_dataset(str(tmp_path / "src"), ["a", "b"])
    dst = tmp_path / "dst"
    make_dataset(str(dst), [])
    planted = dst / folder / (hexname(X) + ext)
    planted.write_bytes(b"already here")
    target = os.path.join(str(dst), folder)
    prelude = uuid_prelude([X, X, Y, Y, Z]) + LISTDIR_FAILS_FOR % (target, 'OSError(13, "Permission denied", path)')
    run_job(["job", src, str(dst)], prelude=prelude).expect_ok()
    records = rename_records(str(dst / "rename.txt"))
    assert [new for _, new in records] == [hexname(Y), hexname(Z)]
    assert planted.read_bytes() == b"already here"
    sources_intact(tmp_path, dst, records)


def test_destination_listing_failing_otherwise_reports_29(tmp_path):
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    target = os.path.join(str(dst), "Annotations")
    out = run_job(["job", src, str(dst)], prelude=LISTDIR_FAILS_FOR % (target, 'RuntimeError("listing refused")'))
    out.expect_error("RuntimeError", 29)
    assert out.error["message"] == "listing refused"
    assert tree(dst) == {"Annotations": "dir", "JPEGImages": "dir", "rename.txt": b""}


# shutil.copy that, before each copy, reads the rename list through a second
# open() and keeps what it saw.
LIST_SEEN_BY_COPY = r'''
import shutil
_real_copy = shutil.copy
_seen = []
def _copy(a, b):
    f = open(%r, "rb")
    _seen.append(f.read())
    f.close()
    return _real_copy(a, b)
shutil.copy = _copy
'''


@pytest.mark.parametrize("reference", [False, True], ids=["module", "reference"])
def test_records_reach_the_disk_pair_by_pair(tmp_path, reference):
    src = make_dataset(str(tmp_path / "src"), ["a", "b", "c", "d"])
    dst = tmp_path / "dst"
    out = run_job(["job", src, str(dst)], reference=reference,
                  prelude=uuid_prelude([X, Y, Z]) + LIST_SEEN_BY_COPY % str(dst / "rename.txt"),
                  epilogue="report['seen'] = _seen\n").expect_ok()
    final = (dst / "rename.txt").read_bytes().splitlines(True)
    assert len(final) == 4
    seen = out.report["seen"]
    assert len(seen) == 8
    expected = [b"".join(final[:k // 2]) for k in range(8)]
    if reference:
        # the plain script keeps its records in the file buffer
        assert seen != expected and seen[2] == b""
    else:
        assert seen == expected


@pytest.mark.parametrize("flush,type_name", [
    ("    def flush(self): raise IOError(28, 'No space left on device')\n", "IOError"),
    ("", "AttributeError"),
], ids=["flush raises", "no flush"])
def test_failing_flush_fails_at_48(tmp_path, flush, type_name):
    src = make_dataset(str(tmp_path / "src"), ["a", "b"])
    dst = tmp_path / "dst"
    prelude = rename_list_prelude(flush)
    out = run_job(["job", src, str(dst)], prelude=prelude)
    out.expect_error(type_name, 48)
    assert out.stdout == b""
    # the first pair was copied, and its record written before the flush
    assert len(tree(dst / "Annotations")) == 1
    assert len(rename_records(str(dst / "rename.txt"))) == 1
    run_job(["job", src, str(tmp_path / "ref")], prelude=prelude, reference=True).expect_ok()


@pytest.mark.parametrize("prefix", ["a/b", "/abs", "tail/", "/", u"u/v"])
def test_prefix_with_separator_refused_before_anything_is_made(tmp_path, prefix):
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    prelude = "import sys\nsys.argv[3] = u%r\n" % prefix if prefix.startswith("u") else ""
    out = run_job(["job", src, str(dst), prefix], prelude=prelude)
    out.expect_error("ValueError", 11)
    shown = ("u%r" % prefix) if prelude else repr(prefix)
    assert shown in out.error["message"]
    assert not dst.exists()
    assert out.stdout == b""


@pytest.mark.parametrize("prefix", ["..", "", "a\\b", "-x y"])
def test_plain_prefixes_accepted(tmp_path, prefix):
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    run_job(["job", src, str(dst), prefix], prelude=uuid_prelude([X])).expect_ok()
    assert rename_records(str(dst / (prefix + "rename.txt"))) == [("a", prefix + hexname(X))]
    snap = tree(dst)
    assert snap["Annotations/%s%s.xml" % (prefix, hexname(X))] == (tmp_path / "src/Annotations/a.xml").read_bytes()
