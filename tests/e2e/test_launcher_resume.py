"""--resume: runs killed with SIGKILL at random moments (the first run and
resumes alike, several sizes), resumed until one finishes, leave exactly one
whole copy and one record per source pair, no temporaries, annotations that
name their new images, split lists with each pair once, and a destination
that --verify passes; a resume after that copies nothing.  Then a source
that changed since the first run, copies damaged after it, and each state
that a kill can leave, made by hand, mended once.  Under the Windows host
the stage holds hard links to the source pairs and folders of its own,
whose pairs are moved into the destination's: a staged name taken
meanwhile is drawn again (a source on another volume: test_windows_files)."""
import os
import random
import re
import signal
import time

import pytest

from harness import host_platform
from launcher_run import (SOURCE, closing_of, finish, leave_journal_of_a_killed_run, run_launcher, start_launcher,
                          wait_for_lines)
from nothing_lost import eol
from on_disk import fs, make_dataset, tree
from stress import rounds

PASSES = ["--update-annotations", "--carry-splits"]


def record_pattern():
    """A whole record, ended as the host's text-mode files end lines."""
    return re.compile(rb"(.{30,}?) -> ([0-9a-f]{8})" + re.escape(eol()), re.S)


def records_of(dst):
    """[(old, new)] of DST/rename.txt, which must be whole records alone."""
    with open(os.path.join(dst, b"rename.txt"), "rb") as f:
        data = f.read()
    found, at, record = [], 0, record_pattern()
    while at < len(data):
        m = record.match(data, at)
        assert m, "not a whole record at byte %d: %r" % (at, data[at:at + 60])
        found.append((m.group(1).rstrip(b" "), m.group(2)))
        at = m.end()
    return found


def image(name):
    # Images of up to ~60 KiB, so that a kill finds copies under way.
    return b"\xff\xd8" + name.encode() * (1 + hash(name) % 5000)


def source_of(tmp_path, count):
    names = ["r%05d" % k for k in range(count)]
    src = fs(make_dataset(str(tmp_path / "src"), names, jpg=image))
    main = os.path.join(src, b"ImageSets", b"Main")
    os.makedirs(main)
    with open(os.path.join(main, b"train.txt"), "wb") as f:
        f.write(b"".join(n.encode() + b"\n" for n in names[::2]))
    with open(os.path.join(main, b"cat_train.txt"), "wb") as f:
        f.write(b"".join(n.encode() + (b"  1\n" if k % 3 else b" -1\n") for k, n in enumerate(names)))
    return src, names


def check_one_copy_per_pair(src, dst, names):
    """Asserts exactly one whole copy and one record per source pair, each
    annotation naming its new image, the splits mapped once, and nothing else."""
    records = records_of(dst)
    new_of = dict(records)
    assert sorted(old for old, _ in records) == sorted(n.encode() for n in names)
    assert len(set(new_of.values())) == len(names)
    for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")):
        assert sorted(os.listdir(os.path.join(dst, folder))) == sorted(n + ext for n in new_of.values())
    for old, new in records:
        with open(os.path.join(dst, b"JPEGImages", new + b".jpg"), "rb") as f:
            assert f.read() == image(old.decode()), old
        with open(os.path.join(dst, b"Annotations", new + b".xml"), "rb") as f:
            assert f.read() == b"<annotation><filename>" + new + b".jpg</filename></annotation>\n", old
    for name, lines in ((b"train.txt", [new_of[n.encode()] + b"\n" for n in names[::2]]),
                        (b"cat_train.txt", [new_of[n.encode()] + (b"  1\n" if k % 3 else b" -1\n")
                                            for k, n in enumerate(names)])):
        with open(os.path.join(dst, b"ImageSets", b"Main", name), "rb") as f:
            assert sorted(f.read().splitlines(True)) == sorted(lines), name
    assert sorted(os.listdir(dst)) == [SOURCE, b"Annotations", b"ImageSets", b"JPEGImages", b"rename.txt"]
    assert os.listdir(os.path.join(dst, b"ImageSets")) == [b"Main"]
    assert sorted(os.listdir(os.path.join(dst, b"ImageSets", b"Main"))) == [b"cat_train.txt", b"train.txt"]


def left_to_copy(dst, count):
    """How many pairs the list in dst does not record yet (about: a line each)."""
    try:
        with open(os.path.join(dst, b"rename.txt"), "rb") as f:
            return max(count - f.read().count(b"\n"), 0)
    except FileNotFoundError:
        return count


def killed_at_random(args, rng, longest, dst, count, kills):
    """Starts the launcher and kills it with SIGKILL at a random moment,
    spread so that the `kills` runs share the copies: while pairs are left,
    half the time after a random delay within the time of up to 2/kills of
    the pairs (a whole run takes `longest` seconds), else a few milliseconds
    after a random number of progress lines, as many at most; once none is
    left (or count is 0), within a whole run (the passes after the job).
    Returns its exit code (negative when killed)."""
    left = min(left_to_copy(dst, count), 2 * count // kills + 1) if count else 0
    proc = start_launcher(args, unbuffered=True)
    printed = b""
    if left and rng.random() < 0.5:
        printed = wait_for_lines(proc, rng.randrange(left))
        time.sleep(rng.uniform(0, 0.005))
    else:
        time.sleep(rng.uniform(0, longest * left / count if left else longest))
    proc.kill()
    return finish(proc, stdout=printed).returncode


@pytest.mark.slow
@pytest.mark.parametrize("count,kills", [(40, 6), (600, 8), (2000, 8)])
def test_runs_killed_at_random_then_resumed_leave_one_whole_copy_per_pair(tmp_path, count, kills):
    kills = rounds(kills)
    seed = random.randrange(1 << 30)
    rng = random.Random(seed)
    src, names = source_of(tmp_path, count)
    dst = fs(tmp_path / "dst")
    started = time.monotonic()
    whole = run_launcher(PASSES + [src, fs(tmp_path / "timed")])
    longest = time.monotonic() - started
    assert whole.returncode == 0, whole.describe()

    codes = [killed_at_random(PASSES + [src, dst], rng, longest, dst, count, kills)]
    # What the job leaves of a pair in flight once copies go through temporaries.
    hidden = os.path.join(dst, b"JPEGImages", b".marlstone-4194001-0")
    os.makedirs(hidden)
    with open(os.path.join(hidden, b"pair.jpg"), "wb") as f:
        f.write(image(names[0])[:100])
    # Until `kills` resumes were killed: a late delay may find one finished.
    while codes[1:].count(-signal.SIGKILL) < kills and len(codes) < 4 * kills:
        codes.append(killed_at_random(["--resume"] + PASSES + [src, dst], rng, longest, dst, count, kills))
    # The resumes killed among the copies ran no passes: two more, killed
    # within a whole run's time, mostly find the passes at work.
    for _ in range(2):
        codes.append(killed_at_random(["--resume"] + PASSES + [src, dst], rng, longest, dst, 0, kills))
    for _ in range(3):
        done = run_launcher(["--resume"] + PASSES + [src, dst])
        if done.returncode == 0:
            break
    assert done.returncode == 0, "seed %d, exits %r\n%s" % (seed, codes, done.describe())

    check_one_copy_per_pair(src, dst, names)
    verified = run_launcher(["--verify", src, dst])
    assert verified.returncode == 0, "seed %d\n%s" % (seed, verified.describe())
    settled = tree(dst)
    again = run_launcher(["--resume"] + PASSES + [src, dst])
    assert again.returncode == 0, again.describe()
    assert again.messages[0] == b"nothing to copy: the %d pairs of %s are recorded in %s" % (
        count, src, os.path.join(dst, b"rename.txt")), again.describe()
    assert tree(dst) == settled


def test_a_resume_follows_a_source_that_changed_and_copies_damaged_pairs_again(tmp_path):
    src, names = source_of(tmp_path, 8)
    dst = fs(tmp_path / "dst")
    assert run_launcher([src, dst]).returncode == 0
    first = dict(records_of(dst))
    for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")):
        os.unlink(os.path.join(src, folder, b"r00003" + ext))
    make_dataset(src, ["r00008"], jpg=image)
    os.truncate(os.path.join(dst, b"JPEGImages", first[b"r00005"] + b".jpg"), 7)

    run = run_launcher(["--resume", src, dst])

    assert run.returncode == 0, run.describe()
    now = dict(records_of(dst))
    assert sorted(old for old, _ in records_of(dst)) == sorted(n.encode() for n in names) + [b"r00008"]
    assert [now[n] == first[n] for n in sorted(first)] == [n != b"r00005" for n in sorted(first)]
    # The source is told apart from another dataset: it changed, and says how.
    assert run.messages[:-1] == [
        b"%s changed since the run in it began: 1 pair (r00008) added; 1 pair (r00003) removed" % src,
        b"r00005: its copies %s were no longer whole; copying it again" % first[b"r00005"],
        b"r00003: no longer in %s; its copy and record stay" % os.path.join(src, b"Annotations"),
        b"resuming: 6 of 8 pairs are recorded in %s; copying 2 more" % os.path.join(dst, b"rename.txt")], \
        run.describe()
    # The closing line counts what the resume copied, read from the source,
    # and names the first run's list.
    copied = sum(os.path.getsize(os.path.join(src, folder, b"%s%s" % (n, ext)))
                 for n in (b"r00005", b"r00008") for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")))
    assert closing_of(run) == (2, copied, os.path.join(dst, b"rename.txt")), run.describe()
    assert not os.path.exists(os.path.join(dst, b"JPEGImages", first[b"r00005"] + b".jpg"))
    assert re.fullmatch(rb"(\d/2 r0000[58] +-> [0-9a-f]{8}\n){2}", run.stdout), run.describe()


BUSY = b"%s: another run is writing this rename list; wait for it to end, or give another prefix (--prefix run2_)"


def test_a_resume_that_rewrote_its_list_still_holds_it(tmp_path):
    # A damaged copy makes the resume rewrite the list without its record;
    # 3,000 more pairs keep it copying while a second resume starts.
    src, _ = source_of(tmp_path, 4)
    dst = fs(tmp_path / "dst")
    assert run_launcher([src, dst]).returncode == 0
    os.truncate(os.path.join(dst, b"JPEGImages", dict(records_of(dst))[b"r00001"] + b".jpg"), 7)
    make_dataset(src, ["s%05d" % k for k in range(3000)], jpg=lambda n: n.encode() * 3400)

    first = start_launcher(["--resume", src, dst], unbuffered=True)
    printed = wait_for_lines(first, 20)
    second = finish(start_launcher(["--resume", src, dst]))
    still_running = first.poll() is None
    first = finish(first, stdout=printed)

    assert still_running, ("the first resume ended before the second was refused", second.describe())
    assert first.returncode == 0, first.describe()
    assert (second.returncode, second.messages[0]) == (1, BUSY % os.path.join(dst, b"rename.txt")), \
        second.describe()
    assert len(records_of(dst)) == 3004


def list_bytes(records):
    return b"".join(old.ljust(30) + b" -> " + new + eol() for old, new in records)


def _last_record_dropped(dst, keep_files):
    """Cuts the last record off the list (as if the run stopped before
    writing it); removes its copies but keep_files; returns (old, new)."""
    path = os.path.join(dst, b"rename.txt")
    records = records_of(dst)
    old, new = records[-1]
    with open(path, "wb") as f:
        f.write(list_bytes(records[:-1]))
    for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")):
        if folder not in keep_files:
            os.unlink(os.path.join(dst, folder, new + ext))
    return old, new


def torn_record(dst):
    """Killed while writing the last record: its pair stands whole."""
    path = os.path.join(dst, b"rename.txt")
    old, new = records_of(dst)[-1]
    os.truncate(path, os.path.getsize(path) - 5)
    leave_journal_of_a_killed_run(dst, [new])
    return [b"%s: recorded, a whole copy of %s that a stopped run had not recorded"
            % (os.path.join(dst, b"Annotations", new + b".xml"), old)], 0


def temporaries_in_flight(dst):
    """Killed among a pair's copies: its temporaries in a hidden folder."""
    old, new = _last_record_dropped(dst, ())
    hidden = os.path.join(dst, b"JPEGImages", b".marlstone-4194002-0")
    os.mkdir(hidden)
    with open(os.path.join(hidden, b"pair.jpg"), "wb") as f:
        f.write(image(old.decode())[:50])
    return [hidden + b": removed, temporaries left by a stopped run"], 1


def image_published_alone(dst):
    """Killed between publishing a pair's image and its annotation."""
    old, new = _last_record_dropped(dst, (b"JPEGImages",))
    leave_journal_of_a_killed_run(dst, [new])
    return [b"%s: removed, a copy that a stopped run had not finished"
            % os.path.join(dst, b"JPEGImages", new + b".jpg")], 1


def resume_killed_after_its_job(dst):
    """A resume killed before it carried its stage's records over: its last
    two pairs are in DST's folders, which the stage links (Linux), or still
    in the stage's own folders (Windows)."""
    records = records_of(dst)
    stage_dst = os.path.join(dst, b".marlstone-resume-", b"dst")
    os.makedirs(stage_dst)
    for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")):
        if not host_platform().windows:
            os.symlink(os.path.join(dst, folder), os.path.join(stage_dst, folder))
            continue
        os.mkdir(os.path.join(stage_dst, folder))
        for _, new in records[-2:]:
            os.rename(os.path.join(dst, folder, new + ext), os.path.join(stage_dst, folder, new + ext))
    with open(os.path.join(stage_dst, b"rename.txt"), "wb") as f:
        f.write(list_bytes(records[-2:]))
    with open(os.path.join(dst, b"rename.txt"), "wb") as f:
        f.write(list_bytes(records[:-2]))
    return [b"2 records of a stopped resume carried onto %s" % os.path.join(dst, b"rename.txt")], 0


STOPPED = [
    ("a-torn-record", torn_record),
    ("temporaries-in-flight", temporaries_in_flight),
    ("an-image-published-alone", image_published_alone),
    ("a-resume-killed-after-its-job", resume_killed_after_its_job),
]


@pytest.mark.parametrize("stop", [pytest.param(f, id=i) for i, f in STOPPED])
def test_each_state_a_kill_leaves_is_mended_once(tmp_path, stop):
    src, names = source_of(tmp_path, 6)
    dst = fs(tmp_path / "dst")
    assert run_launcher([src, dst]).returncode == 0
    said, copied = stop(dst)

    run = run_launcher(["--resume", src, dst])

    assert run.returncode == 0, run.describe()
    assert run.messages[:len(said)] == said, run.describe()
    assert run.stdout.count(b"\n") == copied, run.describe()
    records = records_of(dst)
    assert sorted(old for old, _ in records) == sorted(n.encode() for n in names)
    for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")):
        assert sorted(os.listdir(os.path.join(dst, folder))) == sorted(n + ext for _, n in records)
    assert sorted(os.listdir(dst)) == [SOURCE, b"Annotations", b"JPEGImages", b"rename.txt"]
    assert run_launcher(["--verify", src, dst]).returncode == 0


def test_the_pairs_a_stopped_fold_left_unrecorded_are_each_recorded_as_their_own(tmp_path):
    # A fold stopped midway under Windows leaves every pair it had moved in
    # DST without a record: many of them, here all of one size, so that only
    # their bytes tell them apart.
    names = ["r%05d" % k for k in range(300)]
    src = fs(make_dataset(str(tmp_path / "src"), names, jpg=lambda n: n.encode() * 50))
    dst = fs(tmp_path / "dst")
    assert run_launcher([src, dst]).returncode == 0
    records = records_of(dst)
    # The unrecorded copies trade names at random, so that the order of
    # their names follows neither the source's order nor the copies'.
    names_now = [new for _, new in records[50:]]
    random.shuffle(names_now)
    for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")):
        for (_, new), now in zip(records[50:], names_now):
            os.rename(os.path.join(dst, folder, new + ext), os.path.join(dst, folder, b"_" + now + ext))
        for now in names_now:
            os.rename(os.path.join(dst, folder, b"_" + now + ext), os.path.join(dst, folder, now + ext))
    records[50:] = [(old, now) for (old, _), now in zip(records[50:], names_now)]
    with open(os.path.join(dst, b"rename.txt"), "wb") as f:
        f.write(list_bytes(records[:50]))
    leave_journal_of_a_killed_run(dst, names_now)

    run = run_launcher(["--resume", src, dst])

    assert run.returncode == 0, run.describe()
    assert sorted(records_of(dst)) == sorted(records)
    assert run.messages == [
        b"%s: recorded, a whole copy of %s that a stopped run had not recorded"
        % (os.path.join(dst, b"Annotations", new + b".xml"), old)
        for old, new in sorted(records[50:], key=lambda r: r[1])] + [
        b"nothing to copy: the 300 pairs of %s are recorded in %s" % (src, os.path.join(dst, b"rename.txt"))], \
        run.describe()
    assert run.stdout == b""


def test_a_staged_pair_whose_name_was_taken_meanwhile_is_moved_under_a_name_drawn_again(tmp_path):
    if not host_platform().windows:
        pytest.skip("the host under test stages into the destination's own folders: the job itself "
                    "draws a taken name again")
    src, names = source_of(tmp_path, 6)
    dst = fs(tmp_path / "dst")
    assert run_launcher([src, dst]).returncode == 0
    records = records_of(dst)
    (old, staged), (_, taken) = records[-1], records[0]
    # A stopped resume's stage holds the last pair under the name that the
    # first pair bears in DST, as if another run took it after the job listed DST.
    stage_dst = os.path.join(dst, b".marlstone-resume-", b"dst")
    for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")):
        os.makedirs(os.path.join(stage_dst, folder))
        os.rename(os.path.join(dst, folder, staged + ext), os.path.join(stage_dst, folder, taken + ext))
    with open(os.path.join(stage_dst, b"rename.txt"), "wb") as f:
        f.write(list_bytes([(old, taken)]))
    with open(os.path.join(dst, b"rename.txt"), "wb") as f:
        f.write(list_bytes(records[:-1]))

    run = run_launcher(["--resume", src, dst])

    assert run.returncode == 0, run.describe()
    now = records_of(dst)
    assert now[:-1] == records[:-1]
    assert now[-1][0] == old and now[-1][1] not in dict(records[:-1]).values(), run.describe()
    assert run.messages[:2] == [
        b"%s: its new name %s was taken in %s meanwhile; its pair is %s" % (old, taken, dst, now[-1][1]),
        b"1 record of a stopped resume carried onto %s" % os.path.join(dst, b"rename.txt")], run.describe()
    assert run.stdout == b"", run.describe()
    for new, name in ((taken, names[0]), (now[-1][1], names[-1])):
        with open(os.path.join(dst, b"JPEGImages", new + b".jpg"), "rb") as f:
            assert f.read() == image(name), new
    assert sorted(os.listdir(dst)) == [SOURCE, b"Annotations", b"JPEGImages", b"rename.txt"]
    assert run_launcher(["--verify", src, dst]).returncode == 0
