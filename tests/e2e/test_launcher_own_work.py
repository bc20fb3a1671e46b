"""--resume touches only what a run of the launcher made: files that no run
made stay, whatever their names; a list it cannot read strictly, a source
whose pairs the recorded copies do not hold, or a prefix under which DST
holds no records while another prefix's list does, stop it before it
changes anything.  What a stopped run left is judged by the run journal,
which ties each new name to the run that drew it, by the pid and the boot
of its runs, and after a restart of the machine byte for byte."""
import codecs
import os
import subprocess
import sys
import time

import pytest

import harness
from harness import host_platform
from launcher_run import (JOURNAL, SOURCE, host_boot_id, leave_journal_of_a_killed_run, run_launcher,
                          start_launcher, wait_for_lines)
from nothing_lost import eol, record_line
from on_disk import fs, make_dataset, tree
from tables import table_params

def records_of(dst, name=b"rename.txt"):
    """[(old, new)] of the list, whose old names here hold no " -> "."""
    with open(os.path.join(dst, name), "rb") as f:
        lines = f.read().split(eol())[:-1]
    return [(old.rstrip(b" "), new) for old, new in (line.rsplit(b" -> ", 1) for line in lines)]


def copied(tmp_path, count=6, args=()):
    """A source of count pairs, copied whole into dst: (src, dst)."""
    src = fs(make_dataset(str(tmp_path / "src"), ["r%05d" % k for k in range(count)]))
    dst = fs(tmp_path / "dst")
    run = run_launcher(list(args) + [src, dst])
    assert run.returncode == 0, run.describe()
    return src, dst


def put(path, data):
    with open(path, "wb") as f:
        f.write(data)


# --- files that no run made ---------------------------------------------------

def lone_image(dst, name):
    put(os.path.join(dst, b"JPEGImages", name + b".jpg"), b"\xff\xd8 the user's own")


def own_pair(dst, name):
    put(os.path.join(dst, b"Annotations", name + b".xml"), b"<annotation>mine</annotation>")
    put(os.path.join(dst, b"JPEGImages", name + b".jpg"), b"\xff\xd8 mine")


def copy_of_a_source_pair(dst, name, src=None):
    for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")):
        with open(os.path.join(src, folder, b"r00001" + ext), "rb") as f:
            put(os.path.join(dst, folder, name + ext), f.read())


# (case, what the user put in DST, the prefix of the runs)
USERS_FILES = [
    ("a lone image", lone_image, b""),
    ("a pair of the user's", own_pair, b""),
    ("a whole copy of a source pair", copy_of_a_source_pair, b""),
    ("a lone image under the run's prefix", lone_image, b"p_"),
]


@pytest.mark.parametrize("make,prefix", table_params(USERS_FILES))
@pytest.mark.parametrize("killed", table_params([("after a finished run", False), ("after a killed run", True)]))
def test_files_that_no_run_made_stay(tmp_path, make, prefix, killed):
    args = ["--prefix", prefix.decode()] if prefix else []
    src = fs(make_dataset(str(tmp_path / "src"), ["r%05d" % k for k in range(300)]))
    dst = fs(tmp_path / "dst")
    if killed:
        proc = start_launcher(args + [src, dst], unbuffered=True)
        wait_for_lines(proc, 20)
        proc.kill()
        proc.wait(timeout=60)
    else:
        assert run_launcher(args + [src, dst]).returncode == 0
    mine = prefix + b"cafe0001"
    if make is copy_of_a_source_pair:
        make(dst, mine, src)
    else:
        make(dst, mine)
    users = {rel: data for rel, data in tree(dst).items() if "cafe0001" in rel}

    run = run_launcher(["--resume"] + args + [src, dst])

    assert run.returncode == 0, run.describe()
    now = tree(dst)
    assert {rel: now.get(rel) for rel in users} == users, run.describe()
    left = [m for m in run.messages if b"cafe0001" in m]
    assert left and all(m.endswith(b"no run of this launcher is known to have made it; left as it is")
                        for m in left), run.describe()
    records = records_of(dst, prefix + b"rename.txt")
    assert sorted(old for old, _ in records) == [b"r%05d" % k for k in range(300)], run.describe()
    assert mine not in [new for _, new in records]


# --- what stops a resume before it changes anything --------------------------

def blank_line(dst):
    path = os.path.join(dst, b"rename.txt")
    lines = open(path, "rb").read().split(eol())
    put(path, eol().join(lines[:2] + [b""] + lines[2:]))
    return b"line 3 is blank"


def stray_line(dst):
    path = os.path.join(dst, b"rename.txt")
    lines = open(path, "rb").read().split(eol())
    put(path, eol().join(lines[:2] + [b"see the notes"] + lines[2:]))
    return b"line 3 is no record of this list (OLD -> XXXXXXXX): see the notes"


def byte_order_mark(dst):
    path = os.path.join(dst, b"rename.txt")
    put(path, codecs.BOM_UTF8 + open(path, "rb").read())
    return b"line 1 begins with a byte-order mark"


def other_line_ends(dst):
    path = os.path.join(dst, b"rename.txt")
    data = open(path, "rb").read()
    other = b"\n" if eol() == b"\r\n" else b"\r\n"
    put(path, data.replace(eol(), other))
    return b"line 1 "


# (case, the change to the finished run's list, what the refusal names)
UNREADABLE_LISTS = [
    ("a blank line", blank_line),
    ("a stray line", stray_line),
    ("a byte-order mark", byte_order_mark),
    ("another host's line ends", other_line_ends),
]


@pytest.mark.parametrize("change", table_params(UNREADABLE_LISTS))
def test_a_list_that_is_not_all_records_stops_the_resume_and_verify_names_its_line(tmp_path, change):
    src, dst = copied(tmp_path, args=["--update-annotations"])
    said = change(dst)
    before = tree(dst)

    run = run_launcher(["--resume", "--update-annotations", src, dst])

    assert run.returncode == 1, run.describe()
    assert len(run.messages) == 1 and run.messages[0].startswith(
        b"cannot resume: %s: %s" % (os.path.join(dst, b"rename.txt"), said)), run.describe()
    assert run.messages[0].endswith(b"nothing was changed: mend the list or restore it"), run.describe()
    assert tree(dst) == before
    verified = run_launcher(["--verify", src, dst])
    assert verified.returncode == 1, verified.describe()
    assert any(m.startswith(b"%s: %s" % (os.path.join(dst, b"rename.txt"), said)) for m in verified.messages), \
        verified.describe()


def test_a_source_whose_pairs_the_copies_do_not_hold_stops_the_resume(tmp_path):
    src, dst = copied(tmp_path, 40)
    other = fs(make_dataset(str(tmp_path / "other"), ["r%05d" % k for k in range(40)],
                            jpg=lambda n: b"\xff\xd8 another dataset's " + n.encode() * 3))
    # A run that kept no listing of its source (an earlier launcher's): the
    # copies themselves tell the datasets apart.
    os.unlink(os.path.join(dst, SOURCE))
    before = tree(dst)

    run = run_launcher(["--resume", other, dst])

    assert run.returncode == 1, run.describe()
    assert len(run.messages) == 1, run.describe()
    assert run.messages[0].startswith(b"cannot resume: 40 copies recorded in %s hold other bytes than %s's "
                                      b"pairs of the same names: " % (os.path.join(dst, b"rename.txt"), other))
    assert run.messages[0].endswith(b"and 35 more; is %s the source of the first run? (a pair whose source "
                                    b"changed since is copied again once its record is removed from the "
                                    b"list); no copy was removed" % other), run.describe()
    assert tree(dst) == before


@pytest.mark.parametrize("given", table_params([("no prefix", []), ("another prefix", ["--prefix", "q_"])]))
def test_a_prefix_under_which_dst_holds_no_records_stops_the_resume(tmp_path, given):
    src, dst = copied(tmp_path, 6, args=["--prefix", "p_"])
    before = tree(dst)

    run = run_launcher(["--resume"] + given + [src, dst])

    own = os.path.join(dst, (given[1].encode() if given else b"") + b"rename.txt")
    assert run.returncode == 1, run.describe()
    assert run.messages == [b"cannot resume: %s holds no records, and %s (6 records) does: give the prefix of "
                            b"the run to resume (--prefix); nothing was changed"
                            % (own, os.path.join(dst, b"p_rename.txt"))], run.describe()
    # The list the check made for this run is all that is new.
    assert {k: v for k, v in tree(dst).items() if k != os.fsdecode(os.path.basename(own))} == before


# --- what a stopped run left, judged by its journal --------------------------

def test_a_damaged_pairs_copy_made_again_takes_its_place_in_the_destinations_split_lists(tmp_path):
    src = fs(make_dataset(str(tmp_path / "src"), ["a", "b", "c"]))
    main = os.path.join(src, b"ImageSets", b"Main")
    os.makedirs(main)
    put(os.path.join(main, b"train.txt"), b"a\nb\nc\n")
    dst = fs(tmp_path / "dst")
    assert run_launcher(["--carry-splits", src, dst]).returncode == 0
    first = dict(records_of(dst))
    os.truncate(os.path.join(dst, b"JPEGImages", first[b"b"] + b".jpg"), 3)

    plain = run_launcher(["--resume", src, dst])

    assert plain.returncode == 0, plain.describe()
    now = dict(records_of(dst))
    train = os.path.join(dst, b"ImageSets", b"Main", b"train.txt")
    assert now[b"b"] != first[b"b"]
    assert open(train, "rb").read() == first[b"a"] + b"\n" + now[b"b"] + b"\n" + first[b"c"] + b"\n"

    carried = run_launcher(["--resume", "--carry-splits", src, dst])
    assert carried.returncode == 0, carried.describe()
    assert sorted(open(train, "rb").read().split()) == sorted(now.values())


def test_a_leftover_of_a_pid_the_journal_gives_another_boot_is_a_stopped_runs(tmp_path):
    src, dst = copied(tmp_path)
    # This test's own process lives, with the pid a run of another boot had.
    hidden = os.path.join(dst, b"Annotations", b".marlstone-%d-0" % os.getpid())
    os.mkdir(hidden)
    put(os.path.join(hidden, b"pair.xml"), b"<annot")
    with open(os.path.join(dst, JOURNAL), "wb") as f:
        f.write(b"run %d an-earlier-boot\n" % os.getpid())

    verified = run_launcher(["--verify", src, dst])
    run = run_launcher(["--resume", src, dst])

    assert verified.returncode == 1 and verified.messages[0] == (
        hidden + b": temporaries left by a run that was stopped"), verified.describe()
    assert run.returncode == 0, run.describe()
    assert run.messages[0] == hidden + b": removed, temporaries left by a stopped run", run.describe()
    assert not os.path.lexists(hidden)


NEVER_REAPS = """
import os, sys, time
pid = os.fork()
if pid == 0:
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    os.execv(sys.argv[1], sys.argv[1:])
print(pid, flush=True)
time.sleep(120)
"""


def test_a_killed_run_not_yet_reaped_is_a_stopped_one(tmp_path):
    harness.needs("posix signals")
    src = fs(make_dataset(str(tmp_path / "src"), ["r%05d" % k for k in range(2000)]))
    dst = fs(tmp_path / "dst")
    # The launcher is the child of a process that never reaps it, so that
    # once killed it stays a zombie as long as that one sleeps.
    parent = subprocess.Popen([sys.executable, "-c", NEVER_REAPS, harness.HOST.python, "-m", "marlstone_copy",
                               src, dst], stdout=subprocess.PIPE, env=harness.host_environment())
    try:
        pid = int(harness.first_line(parent.stdout))
        deadline = time.monotonic() + 60
        while not os.path.exists(os.path.join(dst, b"rename.txt")) or os.path.getsize(os.path.join(dst, b"rename.txt")) < 500:
            assert time.monotonic() < deadline, "the run never got going"
            time.sleep(0.01)
        os.kill(pid, 9)
        while open("/proc/%d/stat" % pid).read().split(")")[-1].split()[0] != "Z":
            time.sleep(0.01)
        hidden = [os.path.join(dst, folder, e) for folder in (b"Annotations", b"JPEGImages")
                  for e in os.listdir(os.path.join(dst, folder)) if e.startswith(b".marlstone-%d-" % pid)]
        assert hidden, tree(dst)

        verified = run_launcher(["--verify", src, dst])
        run = run_launcher(["--resume", src, dst])

        assert verified.returncode == 1, verified.describe()
        assert [m for m in verified.messages if b".marlstone-" in m] == [
            h + b": temporaries left by a run that was stopped" for h in sorted(hidden)], verified.describe()
        assert run.returncode == 0, run.describe()
        assert not any(os.path.lexists(h) for h in hidden)
    finally:
        parent.kill()
        parent.wait(timeout=60)


def test_after_a_restart_a_copy_the_disk_lost_is_copied_again(tmp_path):
    src = fs(make_dataset(str(tmp_path / "src"), ["r%05d" % k for k in range(300)]))
    dst = fs(tmp_path / "dst")
    proc = start_launcher([src, dst], unbuffered=True)
    wait_for_lines(proc, 50)
    proc.kill()
    proc.wait(timeout=60)
    records = records_of(dst)
    # As a power cut can leave a copy: its size, NUL bytes for its data.
    lost = os.path.join(dst, b"JPEGImages", records[3][1] + b".jpg")
    put(lost, b"\0" * os.path.getsize(lost))
    journal = os.path.join(dst, JOURNAL)
    data = open(journal, "rb").read()
    put(journal, data.replace(b" %s\n" % host_boot_id(), b" the-boot-before\n"))

    run = run_launcher(["--resume", src, dst])

    assert run.returncode == 0, run.describe()
    assert b"%s: its copies %s were no longer whole; copying it again" % records[3] in run.messages, run.describe()
    assert run_launcher(["--verify", src, dst]).returncode == 0
