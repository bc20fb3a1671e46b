"""Faults during a run, and what they leave: a kill or an interrupt part-way,
a full device under the rename list, folders that cannot be written or
read, an image missing from the middle.  In every case each record names
whole copies, at most the pair in flight lacks one, and the source is left
as it was.  (Colliding new names: test_taken_names.py.)"""
import errno
import os
import signal

import pytest

from child_control import Child, hand_over, run_as, unprivileged_user
import harness
from harness import CHILD, HOST, run_job
from nothing_lost import LOOP_STEP_LINES, check_nothing_lost, listing, progress_lines
from on_disk import fs, make_dataset, tree, tree_hash
from step_table import step
from tables import table_params

JOB = b"marlstone"


# --- kill and interrupt part-way ---------------------------------------------

PAIRS = 3000


def image_of(name):
    # Sizes up to ~36 KiB, so that a copy takes several chunks and a signal
    # can land inside one; every image starts with its own name.
    raw = os.fsencode(name)
    return raw * (1 + int(name[3:]) % 37 * 128)


@pytest.mark.parametrize("signum", table_params([("kill", signal.SIGKILL), ("interrupt", signal.SIGINT)]))
def test_stopped_part_way_loses_nothing(tmp_path, signum):
    harness.needs("posix signals")
    names = ["img%05d" % k for k in range(PAIRS)]
    src = make_dataset(str(tmp_path / "src"), names, jpg=image_of)
    dst = tmp_path / "dst"
    src_hash = tree_hash(src)
    order = listing(src)

    child = Child([JOB, fs(src), fs(dst)])
    child.wait_for_lines(40)
    child.signal(signum)
    out = child.finish()

    if signum == signal.SIGKILL:
        assert out.returncode == -signal.SIGKILL, out.describe()
    else:
        out.expect_error("KeyboardInterrupt")
        assert [e[2] for e in out.marlstone_entries] == ["init marlstone"], out.describe()
        assert out.step_line in LOOP_STEP_LINES, out.describe()
    # Nothing cut short stands under a final name; a kill leaves at most the
    # temporaries of the pair in flight, an interrupt not even those.
    records, _ = check_nothing_lost(src, dst, order, before={},
                                    temporaries_ok=signum == signal.SIGKILL)
    assert 40 <= len(records) < PAIRS, "not stopped part-way: %d records" % len(records)
    # Every progress line printed has its record on disk.
    assert progress_lines(records, PAIRS, out.stdout_eol).startswith(out.stdout)
    assert out.stdout.count(b"\n") >= 40
    assert tree_hash(src) == src_hash


# --- a full device under the rename list -------------------------------------

def test_rename_list_on_dev_full_fails_at_the_record(tmp_path):
    harness.needs("/dev/full")
    src = make_dataset(str(tmp_path / "src"), ["a", "b", "c"])
    dst = tmp_path / "dst"
    dst.mkdir()
    os.symlink("/dev/full", str(dst / "rename.txt"))
    before, src_hash, order = tree(dst), tree_hash(src), listing(src)

    out = run_job([JOB, fs(src), fs(dst)]).expect_error("IOError", step.write_record)
    assert out.error["errno"] == errno.ENOSPC
    # Nothing reached the device, so no pair may be claimed as done.
    assert out.stdout == b""
    records, in_flight = check_nothing_lost(src, dst, order, before, data=b"")
    assert records == []
    assert sorted(in_flight) == [b"Annotations", b"JPEGImages"]
    assert tree_hash(src) == src_hash


def test_rename_list_filling_its_device_claims_only_what_is_on_disk(tmp_path, list_alone_on_full_device):
    harness.needs("a full device")
    one_free_page, real = list_alone_on_full_device
    names = ["p%03d" % k for k in range(400)]
    src = make_dataset(str(tmp_path / "src"), names)
    order, src_hash = listing(src), tree_hash(src)

    out = run_job([JOB, fs(src), fs(one_free_page)]).expect_error("IOError", step.write_record)
    assert out.error["errno"] == errno.ENOSPC
    data = (one_free_page / "rename.txt").read_bytes()
    records, in_flight = check_nothing_lost(src, real, order, {}, data=data, torn_ok=True)
    assert 0 < len(records) < len(names)
    assert out.stdout == progress_lines(records, len(names))
    assert sorted(in_flight) == [b"Annotations", b"JPEGImages"]
    assert tree_hash(src) == src_hash


# --- folders that cannot be written or read, an image missing ----------------

# Setup steps take the work root and the base name that the host lists in
# the middle of the source folder ("{mid}" in a path).
def _chmod(rel, mode):
    return lambda root, mid: os.chmod(os.path.join(root, rel.format(mid=mid)), mode)


def _remove(rel):
    return lambda root, mid: os.unlink(os.path.join(root, rel.format(mid=mid)))


def _mkdirs(*rels):
    def make(root, mid):
        for rel in rels:
            os.makedirs(os.path.join(root, rel))
    return make


MID = "{mid}"
PERMISSION_CASES = [
    # id, needs permission bits, setup steps (on the work root holding src/ and dst/),
    # error type (None: the run succeeds), step line, errno, pair that fails
    # (None: before any pair). A pair that stops leaves nothing; its copies
    # are staged in a hidden folder made inside each destination folder,
    # so a folder that refuses writes refuses that mkdir.
    ("destination-read-only", True, [_mkdirs("dst"), _chmod("dst", 0o555)],
     "OSError", step.make_to_xml_dir, errno.EACCES, None),
    ("read-only-with-annotations", True,
     [_mkdirs("dst/Annotations"), _chmod("dst", 0o555)], "OSError", step.make_to_jpg_dir,
     errno.EACCES, None),
    ("read-only-with-both-folders", True,
     [_mkdirs("dst/Annotations", "dst/JPEGImages"), _chmod("dst", 0o555)],
     "IOError", step.open_rename_list, errno.EACCES, None),
    ("annotations-folder-read-only", True,
     [_mkdirs("dst/Annotations"), _chmod("dst/Annotations", 0o555)],
     "OSError", step.copy_annotation, errno.EACCES, "first"),
    # Files can be made in a folder that cannot be listed.
    ("annotations-folder-write-only", True,
     [_mkdirs("dst/Annotations"), _chmod("dst/Annotations", 0o333)], None, None, None, None),
    ("images-folder-write-only", True,
     [_mkdirs("dst/JPEGImages"), _chmod("dst/JPEGImages", 0o333)], None, None, None, None),
    ("images-folder-read-only", True,
     [_mkdirs("dst/JPEGImages"), _chmod("dst/JPEGImages", 0o555)],
     "OSError", step.copy_image, errno.EACCES, "first"),
    ("source-annotations-unreadable", True, [_chmod("src/Annotations", 0o311)],
     "OSError", step.list_names, errno.EACCES, None),
    ("source-annotation-unreadable", True, [_chmod("src/Annotations/%s.xml" % MID, 0)],
     "IOError", step.copy_annotation, errno.EACCES, MID),
    ("source-image-unreadable", True, [_chmod("src/JPEGImages/%s.jpg" % MID, 0)],
     "IOError", step.copy_image, errno.EACCES, MID),
    ("image-missing", False, [_remove("src/JPEGImages/%s.jpg" % MID)],
     "IOError", step.copy_image, errno.ENOENT, MID),
]


@pytest.mark.parametrize("needs_bits,steps,etype,line,err,fails_at",
                         table_params(PERMISSION_CASES))
def test_unwritable_or_unreadable(shared_tmp, needs_bits, steps, etype, line, err, fails_at):
    user = unprivileged_user((HOST.module_path, str(CHILD))) if needs_bits else None
    names = ["k%d" % k for k in range(7)]
    src = make_dataset(os.path.join(shared_tmp, "src"), names)
    order = listing(src)
    mid = os.fsdecode(order[len(order) // 2])
    for step in steps:
        step(shared_tmp, mid)
    if user is not None:
        hand_over(shared_tmp, user)
    dst = os.path.join(shared_tmp, "dst")
    before, src_before = tree(dst), tree(src)

    out = run_as(user, [JOB, fs(src), fs(dst)], cwd=shared_tmp)
    if etype is None:
        out.expect_ok()
    else:
        out.expect_error(etype, line)
        assert out.error["errno"] == err, out.describe()
    for folder, dirs, files in os.walk(shared_tmp):
        os.chmod(folder, 0o755)
        for n in files:
            os.chmod(os.path.join(folder, n), 0o644)
    at = {None: 0, "first": 0, MID: len(order) // 2}[fails_at]
    if etype is None:
        records, in_flight = check_nothing_lost(src, dst, order, before)
        assert (len(records), in_flight) == (len(order), {})
        assert out.stdout == progress_lines(records, len(order), out.stdout_eol)
    elif line >= 29:
        records, in_flight = check_nothing_lost(src, dst, order, before)
        assert (len(records), in_flight) == (at, {})
        assert out.stdout == progress_lines(records, len(order), out.stdout_eol)
    else:
        assert tree(dst) == before
        assert out.stdout == b""
    assert tree(src) == src_before
