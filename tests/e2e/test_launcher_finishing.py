"""Every stopped run can be finished where it stands: a resume fits on the
device the run fitted (its room is what it adds, the stage's links gone as
their pairs are copied), copies of the right size that no durable point
covers are compared byte for byte, a pair whose name the list pads is kept,
a refused resume makes nothing, a finished copy on a read-only device has
nothing to copy, a list that is no list is refused in one short line, and
the split lists name the copies a resume made again."""
import os
import re

import pytest

import harness
from held_copies import held_copies, held_now, wait_until
from launcher_run import finish, run_launcher, start_launcher, wait_for_lines
from nothing_lost import eol
from on_disk import fs, make_dataset, tree
from tables import table_params


def records_of(dst, prefix=b""):
    with open(os.path.join(dst, prefix + b"rename.txt"), "rb") as f:
        lines = f.read().split(eol())[:-1]
    return [(old.rstrip(b" "), new) for old, new in (line.rsplit(b" -> ", 1) for line in lines)]


def finished_by_one_resume(src, dst):
    resumed = run_launcher(["--resume", "--quiet", src, dst])
    assert resumed.returncode == 0, resumed.describe()
    verified = run_launcher(["--verify", src, dst])
    assert verified.returncode == 0, verified.describe()
    return resumed


def stopped_at_seven_pairs(tmp_path, src, dst, device):
    proc = start_launcher(["--quiet", src, dst], env=held_copies(tmp_path, "marlstone_copy", 8, tmp_path / "never"))
    wait_until(lambda: held_now(tmp_path) == 1, "the run held", proc)
    proc.kill()
    finish(proc)


def filled_mid_run_and_freed(tmp_path, src, dst, device):
    """The run held at its 100th image while the device is filled, then let
    go: it stops there, the device full; then the filler goes."""
    let_go = tmp_path / "let-go"
    proc = start_launcher(["--quiet", src, dst], env=held_copies(tmp_path, "marlstone_copy", 100, let_go))
    wait_until(lambda: held_now(tmp_path) == 1, "the run held", proc)
    filler = os.path.join(device, b"filler")
    with open(filler, "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\0" * 4096)
        except OSError:
            pass
    let_go.touch()
    run = finish(proc)
    assert run.returncode == 1 and b"No space left on device" in run.stderr, run.describe()
    os.unlink(filler)


# (case, the tmpfs's options, the pairs and their images, how the run stops)
ROOM = [
    ("a thousand inodes", "nr_inodes=1000,size=64m", 450, b"j", stopped_at_seven_pairs),
    ("eight MiB filled mid-run", "size=8m", 300, b"\xff" * 20000, filled_mid_run_and_freed),
]


@pytest.mark.parametrize("options,pairs,jpg,stop", table_params(ROOM))
def test_a_run_that_nearly_fills_its_device_is_resumed_there_once_its_room_is_free(tmp_path, mounts, options, pairs,
                                                                                    jpg, stop):
    harness.needs("inodes")
    harness.needs("a full device")
    device = mounts.mount("device", "mount", "-t", "tmpfs", "-o", options, "tmpfs")
    src = fs(make_dataset(str(tmp_path / "src"), ["r%04d" % k for k in range(pairs)], jpg=jpg))
    dst = os.path.join(device, b"dst")
    checked = run_launcher(["--check", src, dst])
    assert checked.returncode == 0, checked.describe()
    stop(tmp_path, src, dst, device)

    resumed = finished_by_one_resume(src, dst)

    assert not any(b"too" in m for m in resumed.messages), resumed.describe()
    assert len(records_of(dst)) == pairs


def stopped_by_its_reader(tmp_path, src, args=()):
    """A run whose reader went after three lines: the job stops at the next
    progress line, that pair recorded, the journal kept."""
    dst = fs(tmp_path / "dst")
    proc = start_launcher(list(args) + [src, dst])
    read = wait_for_lines(proc, 3)
    proc.stdout.close()
    run = finish(proc, stdout=read)
    assert run.returncode == 1, run.describe()
    return dst


def zeroed(path, start, end):
    with open(path, "r+b") as f:
        f.seek(start)
        f.write(b"\0" * (min(end, os.path.getsize(path)) - start))


@pytest.mark.parametrize("start,end", table_params([
    ("the whole image zeroed", 0, 1 << 30),
    ("its second 4 KB zeroed", 4096, 8192),
]))
def test_copies_of_the_right_size_that_no_durable_point_covers_are_compared_byte_for_byte(tmp_path, start, end):
    src = fs(make_dataset(str(tmp_path / "src"), ["z%02d" % k for k in range(40)],
                          jpg=lambda n: n.encode() * 3000))
    dst = stopped_by_its_reader(tmp_path, src)
    # The last pair recorded: the job drew no name after it, so no
    # durable point of the run covers its copies.
    old, new = records_of(dst)[-1]
    zeroed(os.path.join(dst, b"JPEGImages", new + b".jpg"), start, end)

    resumed = finished_by_one_resume(src, dst)

    assert b"%s: its copies %s were no longer whole; copying it again" % (old, new) in resumed.messages, \
        resumed.describe()


# (case, the source's names, whether the resume keeps the pairs)
PADDED = [
    ("a name that ends in a space", ["g1 ", "a", "b"], True),
    ("beside the name without it", ["g1 ", "g1", "b"], False),
]


@pytest.mark.parametrize("names,kept", table_params(PADDED))
def test_a_pair_whose_name_the_list_pads_is_kept_by_every_resume_or_refused_once(tmp_path, names, kept):
    src = fs(make_dataset(str(tmp_path / "src"), names))
    dst = fs(tmp_path / "dst")
    assert run_launcher(["--quiet", "--no-check", src, dst]).returncode == 0
    before = tree(dst)

    runs = [run_launcher(["--resume", "--no-check", src, dst]) for _ in range(2)]

    for run in runs:
        assert tree(dst) == before
        if kept:
            assert run.returncode == 0 and run.messages == [
                b"nothing to copy: the 3 pairs of %s are recorded in %s" % (src, os.path.join(dst, b"rename.txt"))
            ], run.describe()
        else:
            assert run.returncode == 1 and run.messages == [
                b"cannot resume: %s: the records of g1 cannot be told from those of the names of %s that end in "
                b"spaces, which a record pads alike; nothing was changed" % (os.path.join(dst, b"rename.txt"), src)
            ], run.describe()
    assert run_launcher(["--verify", src, dst]).returncode == (0 if kept else 1)


@pytest.mark.parametrize("given", table_params([("no prefix", []), ("another case", ["--prefix", "P_"])]))
def test_a_refused_resume_makes_nothing(tmp_path, given):
    if given:
        harness.needs("case-sensitive names")
    src = fs(make_dataset(str(tmp_path / "src"), ["c%02d" % k for k in range(40)]))
    dst = stopped_by_its_reader(tmp_path, src, ["--prefix", "p_"])
    before = tree(dst)

    run = run_launcher(["--resume"] + given + [src, dst])

    assert run.returncode == 1 and run.messages[0].startswith(b"cannot resume: "), run.describe()
    assert tree(dst) == before


def test_a_finished_copy_on_a_read_only_device_has_nothing_to_copy(tmp_path, mounts):
    src = fs(make_dataset(str(tmp_path / "src"), ["o%02d" % k for k in range(12)]))
    device = mounts.mount("device", "mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs")
    dst = os.path.join(device, b"dst")
    assert run_launcher(["--quiet", src, dst]).returncode == 0
    assert os.system("mount -o remount,ro %s" % os.fsdecode(device)) == 0

    run = run_launcher(["--resume", src, dst])

    assert (run.returncode, run.messages) == (0, [b"nothing to copy: the 12 pairs of %s are recorded in %s"
                                                  % (src, os.path.join(dst, b"rename.txt"))]), run.describe()


def test_a_list_of_other_line_ends_is_refused_in_one_short_line(tmp_path):
    src = fs(make_dataset(str(tmp_path / "src"), ["l%03d" % k for k in range(300)]))
    dst = fs(tmp_path / "dst")
    assert run_launcher(["--quiet", src, dst]).returncode == 0
    path = os.path.join(dst, b"rename.txt")
    with open(path, "rb") as f:
        data = f.read()
    other = b"\n" if eol() == b"\r\n" else b"\r\n"
    with open(path, "wb") as f:
        f.write(data.replace(eol(), other))

    run = run_launcher(["--resume", src, dst])

    assert run.returncode == 1 and len(run.messages) == 1, run.describe()
    assert len(run.messages[0]) < 1000 and re.fullmatch(
        rb"cannot resume: .+\) and 29\d more lines that are no record; no line of the list is taken for a record "
        rb"it is not, so nothing was changed: mend the list or restore it", run.messages[0]), run.describe()


def test_the_split_lists_name_the_copies_a_resume_made_again(tmp_path):
    names = ["s%02d" % k for k in range(30)]
    src = fs(make_dataset(str(tmp_path / "src"), names))
    os.makedirs(os.path.join(src, b"ImageSets", b"Main"))
    with open(os.path.join(src, b"ImageSets", b"Main", b"train.txt"), "wb") as f:
        f.write(b"".join(n.encode() + b"\n" for n in names))
    dst = fs(tmp_path / "dst")
    assert run_launcher(["--quiet", "--carry-splits", src, dst]).returncode == 0
    damaged = dict(records_of(dst))[b"s07"]
    os.truncate(os.path.join(dst, b"JPEGImages", damaged + b".jpg"), 3)

    finished_by_one_resume(src, dst)

    new_of = dict(records_of(dst))
    assert new_of[b"s07"] != damaged
    with open(os.path.join(dst, b"ImageSets", b"Main", b"train.txt"), "rb") as f:
        assert f.read() == b"".join(new_of[n.encode()] + b"\n" for n in names)
