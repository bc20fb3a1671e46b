"""One launcher run per rename list: two runs with one list, started
together or the second while the first is copying, give one run that copies
and records everything and one that is refused with nothing made, naming
the list as it stands on disk; on a file system that finds names whatever
their case (FAT), prefixes that differ in case alone share one list and are
held as one."""
import fcntl
import os

from harness import needs
from launcher_run import CLOSING, finish, start_launcher, wait_for_lines
from nothing_lost import check_nothing_lost, listing
from on_disk import fs, make_dataset

BUSY = b"%s: another run is writing this rename list; wait for it to end, or give another prefix (--prefix run2_)"
HELD = b"%s holds the records of an earlier run, and this run would overwrite them; " \
       b"give another prefix (--prefix run2_) or --replace-list"
NOT_STARTED = b"not started, nothing was made: 1 problem found"


def judge(src, dst, runs, refusals=(BUSY,), list_name=b"rename.txt", prefix=b""):
    """Exactly one run copied and recorded every pair (records in listing
    order, copies whole, nothing else made); every other was refused with
    one of the refusals for the list on disk and printed nothing."""
    done = [r for r in runs if r.returncode == 0]
    refused = [r for r in runs if r.returncode != 0]
    assert len(done) == 1, [r.describe() for r in runs]
    assert CLOSING.fullmatch(done[0].messages[0]), done[0].describe()
    for run in refused:
        assert run.returncode == 1, run.describe()
        assert run.messages in [[r % os.path.join(dst, list_name), NOT_STARTED] for r in refusals], \
            run.describe()
        assert run.stdout == b""
    order = listing(src)
    records, in_flight = check_nothing_lost(src, dst, order, {}, list_name=list_name, prefix=prefix)
    assert (len(records), in_flight) == (len(order), {})


def test_runs_started_together_leave_one_runs_whole_list(tmp_path):
    # Base names of two lengths, so that a record overwritten by a shorter
    # one would leave a tail that reads as a record of its own.
    src = fs(make_dataset(str(tmp_path / "src"), ["to_%06d" % k for k in range(1500)] +
                          ["a_much_longer_base_name_%06d" % k for k in range(1500)]))
    dst = fs(tmp_path / "dst")

    procs = [start_launcher([src, dst]) for _ in range(3)]
    runs = [finish(p) for p in procs]

    # A run whose check took until the winner had ended finds its records.
    judge(src, dst, runs, refusals=(BUSY, HELD))


def test_a_run_started_while_another_copies_is_refused(tmp_path):
    # Images of ~20 KiB, so that the first run lasts while the second starts.
    names = ["img%04d" % k for k in range(3000)]
    src = fs(make_dataset(str(tmp_path / "src"), names, jpg=lambda n: n.encode() * 2800))
    dst = fs(tmp_path / "dst")

    first = start_launcher([src, dst], unbuffered=True)
    printed = wait_for_lines(first, 20)
    second = finish(start_launcher([src, dst]))
    still_running = first.poll() is None
    runs = [finish(first, stdout=printed), second]

    assert still_running, "the first run ended before the second was refused"
    judge(src, dst, runs)


def test_prefixes_that_differ_in_case_share_one_list_on_fat(tmp_path, mounts):
    needs("flock")
    # The job itself cannot copy onto this FAT (it cannot set a file's mode
    # there), so the test holds the list as a running launcher does.
    src = fs(make_dataset(str(tmp_path / "src"), ["a", "b"]))
    dst = os.path.join(mounts.image("fat", 16 << 20, ["mkfs.vfat"], "fusefat", "-o", "rw+"), b"dst")
    os.mkdir(dst)
    held = os.open(os.path.join(dst, b"a_rename.txt"), os.O_WRONLY | os.O_CREAT)
    try:
        fcntl.flock(held, fcntl.LOCK_EX)
        busy = finish(start_launcher(["--no-check", "--prefix", "A_", src, dst]))
        os.write(held, b"a" * 30 + b" -> a_0123abcd\n")
    finally:
        os.close(held)
    with_records = finish(start_launcher(["--no-check", "--prefix", "A_", src, dst]))

    on_disk = os.path.join(dst, b"a_rename.txt")
    assert busy.returncode == 1, busy.describe()
    assert busy.messages == [BUSY % on_disk, NOT_STARTED], busy.describe()
    assert with_records.returncode == 1, with_records.describe()
    assert with_records.messages[0].startswith(on_disk + b" holds the records"), with_records.describe()
    assert sorted(os.listdir(dst)) == [b"a_rename.txt"]
