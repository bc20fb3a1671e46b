"""Where the job deliberately goes beyond the plain script: every record is
on disk before the next pair starts, and the prefix must be a plain name.
(The third, that new names never overwrite anything, has a file of its own:
test_taken_names.py.)  The reference job has none of this; some tests run
it too, to show that the check can tell the two apart."""
import pytest

import faults
from fake_uuid import hexname, uuid_prelude
from harness import host_platform, run_job
from nothing_lost import check_nothing_lost, listing
from on_disk import make_dataset
from step_table import step
from tables import table_params

X, Y, Z = 0x0000aaaa, 0x0000bbbb, 0x0000cccc


# Before each copy, shutil.copy reads the rename list through a second
# open() and keeps what it saw.
LIST_SEEN_BY_COPY = """_seen = []
def _look(*args):
    f = open(%r, "rb")
    _seen.append(f.read())
    f.close()
fault(_shutil, 'copy', nth=None, action=_look)"""


@pytest.mark.parametrize("reference", table_params([("module", False), ("reference", True)]))
def test_records_reach_the_disk_pair_by_pair(tmp_path, reference):
    src = make_dataset(str(tmp_path / "src"), ["a", "b", "c", "d"])
    dst = tmp_path / "dst"
    out = run_job(["job", src, str(dst)], reference=reference,
                  prelude=uuid_prelude([X, Y, Z]) + faults.prelude(LIST_SEEN_BY_COPY % str(dst / "rename.txt")),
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


FLUSHES = [
    # id, how the rename list fails to flush, the exception
    ("flush raises", "rename_list_fails('flush', error=lambda: IOError(28, 'No space left on device'))",
     "IOError"),
    ("no flush", "rename_list_fails(missing=('flush',))", "AttributeError"),
]


@pytest.mark.parametrize("flush,type_name", table_params(FLUSHES))
def test_failing_flush_fails_at_the_record(tmp_path, flush, type_name):
    src = make_dataset(str(tmp_path / "src"), ["a", "b"])
    dst = tmp_path / "dst"
    order = listing(src)
    prelude = faults.prelude(flush)
    out = run_job(["job", src, str(dst)], prelude=prelude)
    out.expect_error(type_name, step.write_record)
    assert out.stdout == b""
    # the first pair was copied, and its record written before the flush
    records, in_flight = check_nothing_lost(src, dst, order, {})
    assert (len(records), in_flight) == (1, {})
    run_job(["job", src, str(tmp_path / "ref")], prelude=prelude, reference=True).expect_ok()


# "\\" separates names where the host's os.path is ntpath, and is a
# character of a plain name elsewhere.
BACKSLASHED = ["a\\b"]
NT_NAMES = host_platform().path_module == "ntpath"


@pytest.mark.parametrize("prefix", ["a/b", "/abs", "tail/", "/", u"u/v"] + (BACKSLASHED if NT_NAMES else []))
def test_prefix_with_separator_refused_before_anything_is_made(tmp_path, prefix):
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    given = "_sys.argv[3] = u%r" % prefix if prefix.startswith("u") else ""
    out = run_job(["job", src, str(dst), prefix], prelude=faults.prelude(given))
    out.expect_error("ValueError", step.read_prefix)
    shown = ("u%r" % prefix) if given else repr(prefix)
    assert shown in out.error["message"]
    assert not dst.exists()
    assert out.stdout == b""


@pytest.mark.parametrize("prefix", ["..", "", "-x y"] + ([] if NT_NAMES else BACKSLASHED))
def test_plain_prefixes_accepted(tmp_path, prefix):
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    order = listing(src)
    run_job(["job", src, str(dst), prefix], prelude=uuid_prelude([X])).expect_ok()
    p = prefix.encode()
    records, in_flight = check_nothing_lost(src, dst, order, {}, list_name=p + b"rename.txt", prefix=p)
    assert (records, in_flight) == ([(b"a", p + hexname(X).encode())], {})


@pytest.mark.parametrize("prefix", ["ab:c", ":x"])
def test_colon_prefix_follows_the_hosts_names(tmp_path, prefix):
    """Where the host's os.path is ntpath, "ab:c1a2b3c4d.xml" would be a
    stream of the file "ab", out of sight: the prefix is refused as a path
    is. Elsewhere ':' is a character of a plain name."""
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    order = listing(src)
    out = run_job(["job", src, str(dst), prefix], prelude=uuid_prelude([X]))
    if host_platform().path_module == "ntpath":
        out.expect_error("ValueError", step.read_prefix)
        assert out.error["message"] == "prefix must be a plain name, not a path: %r" % prefix
        assert not dst.exists()
        assert out.stdout == b""
        return
    out.expect_ok()
    p = prefix.encode()
    records, in_flight = check_nothing_lost(src, dst, order, {}, list_name=p + b"rename.txt", prefix=p)
    assert (records, in_flight) == ([(b"a", p + hexname(X).encode())], {})
