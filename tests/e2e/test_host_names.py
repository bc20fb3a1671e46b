"""Names and paths as the host under test's own file system takes them:
where names are case-insensitive (the Windows host) a name differing from
a standing one only in case is taken too; a destination named with a drive
letter; and a destination path longer than Windows' 260 characters, where
the module must do what the reference script does under the same host."""
import shutil

import pytest

import harness
from fake_uuid import uuid_prelude
from harness import host_platform, run_job
from nothing_lost import check_nothing_lost, listing
from on_disk import make_dataset, tree
from tables import table_params

X = 0x0000aaaa
STANDING = 0xabcdef01
WINDOWS_PATH_LIMIT = 260


@pytest.mark.parametrize("folder,name", table_params([
    ("annotation", "Annotations", "ABCDEF01.xml"),
    ("image", "JPEGImages", "abcdef01.JPG"),
]))
def test_a_name_differing_only_in_case(tmp_path, folder, name):
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    (dst / "Annotations").mkdir(parents=True)
    (dst / "JPEGImages").mkdir()
    (dst / folder / name).write_bytes(b"standing")
    before, order = tree(dst), listing(src)
    run_job(["job", src, str(dst)], prelude=uuid_prelude([STANDING, X])).expect_ok()
    records, in_flight = check_nothing_lost(src, dst, order, before)
    # Case-insensitive names take "abcdef01" as the standing file: drawn again.
    drawn = X if host_platform().windows else STANDING
    assert (records, in_flight) == ([(b"a", b"%08x" % drawn)], {})


def test_a_destination_named_with_a_drive_letter(tmp_path):
    if not host_platform().windows:
        pytest.skip("the host names no drives")
    src = make_dataset(str(tmp_path / "src"), ["a", "b"])
    dst = tmp_path / "dst"
    order = listing(src)
    run_job(["job", harness.drive_path(src), harness.drive_path(dst)], prelude=uuid_prelude([X])).expect_ok()
    records, in_flight = check_nothing_lost(src, dst, order, {})
    assert (len(records), in_flight) == (2, {})


def test_a_destination_longer_than_the_windows_path_limit(tmp_path):
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path.joinpath(*["d" * 60] * 5)
    assert len(str(dst / "Annotations" / "0000aaaa.xml")) > WINDOWS_PATH_LIMIT
    outcomes = []
    for reference in (False, True):
        out = run_job(["job", src, str(dst)], prelude=uuid_prelude([X]), reference=reference)
        outcomes.append((out, tree(tmp_path / ("d" * 60))))
        shutil.rmtree(str(tmp_path / ("d" * 60)), ignore_errors=True)
    (mod, mod_tree), (ref, ref_tree) = outcomes
    assert mod.ok == ref.ok, mod.describe() + "\n" + ref.describe()
    if not mod.ok:
        assert mod.error and ref.error, mod.describe() + "\n" + ref.describe()
        assert (mod.error["type"], mod.error["message"]) == (ref.error["type"], ref.error["message"])
    assert mod_tree == ref_tree
    assert mod.stdout == ref.stdout
