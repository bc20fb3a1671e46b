"""--verify on destinations damaged one way each: every damage is found with
its own line, exit 1, and nothing is changed; a whole copy passes, with its
progress lines on a long list."""
import os
import re

import pytest

import harness
from launcher_run import run_launcher
from nothing_lost import eol, listing, rename_records
from on_disk import fs, make_dataset, tree
from tables import table_params

NAMES = ["v%02d" % k for k in range(6)]


def copied(tmp_path, names=NAMES, prefix=""):
    """(src, dst, [(old, new)]) after a run of the launcher."""
    src = fs(make_dataset(str(tmp_path / "src"), names, jpg=lambda n: b"\xff\xd8" + n.encode() * 300))
    dst = fs(tmp_path / "dst")
    run = run_launcher(["--prefix", prefix, src, dst])
    assert run.returncode == 0, run.describe()
    records = rename_records(os.path.join(dst, fs(prefix) + b"rename.txt"), listing(src), prefix)
    return src, dst, [(fs(old), fs(new)) for old, new in records]


def image(dst, new):
    return os.path.join(dst, b"JPEGImages", new + b".jpg")


def annotation(dst, new):
    return os.path.join(dst, b"Annotations", new + b".xml")


def flip_a_byte(src, dst, records, live_pid):
    old, new = records[2]
    with open(image(dst, new), "r+b") as f:
        f.seek(70)
        byte = f.read(1)
        f.seek(70)
        f.write(bytes([byte[0] ^ 1]))
    # The offset counts from 1, as cmp counts.
    return [image(dst, new) + b": differs from %s at byte 71" % os.path.join(src, b"JPEGImages", old + b".jpg")]


def truncate(src, dst, records, live_pid):
    old, new = records[1]
    size = os.path.getsize(annotation(dst, new))
    os.truncate(annotation(dst, new), 10)
    return [annotation(dst, new) + b": holds 10 bytes where %s holds %d, and is not well-formed: "
            b"unclosed token: line 1, column 0" % (os.path.join(src, b"Annotations", old + b".xml"), size)]


def remove_a_copy(src, dst, records, live_pid):
    old, new = records[0]
    os.unlink(image(dst, new))
    return [image(dst, new) + b": missing: the copy of " + os.path.join(src, b"JPEGImages", old + b".jpg")]


def add_a_stray(src, dst, records, live_pid):
    with open(os.path.join(dst, b"Annotations", b"deadbeef.xml"), "wb") as f:
        f.write(b"<annotation/>")
    os.mkdir(os.path.join(dst, b"JPEGImages", b"extra"))
    return [os.path.join(dst, b"Annotations", b"deadbeef.xml") + b": no rename list records it",
            os.path.join(dst, b"JPEGImages", b"extra") + b": no rename list records it"]


def leave_temporaries(src, dst, records, live_pid):
    # A pid that no process has (above the kernel's largest), and one that lives.
    dead = os.path.join(dst, b"Annotations", b".marlstone-4194999-0")
    os.mkdir(dead)
    with open(os.path.join(dead, b"pair.xml"), "wb") as f:
        f.write(b"<annot")
    os.mkdir(os.path.join(dst, b"JPEGImages", b".marlstone-%d-0" % live_pid))
    return [dead + b": temporaries left by a run that was stopped"]


def leave_a_resumes_stage(src, dst, records, live_pid):
    stage = os.path.join(dst, b".marlstone-resume-")
    os.makedirs(os.path.join(stage, b"dst"))
    return [stage + b": the stage of a resume that stopped (or still runs); --resume carries its records over"]


def cut_the_last_record(src, dst, records, live_pid):
    path = os.path.join(dst, b"rename.txt")
    old, new = records[-1]
    os.truncate(path, os.path.getsize(path) - 4 - len(eol()))
    tail = old.ljust(30) + b" -> " + new[:4]
    # The cut record's copies are then recorded by no list either.
    return [path + b": ends in a record cut short: %r" % tail,
            annotation(dst, new) + b": no rename list records it",
            image(dst, new) + b": no rename list records it"]


def record_a_pair_twice(src, dst, records, live_pid):
    old, new = records[0]
    with open(os.path.join(dst, b"rename.txt"), "ab") as f:
        f.write(old.ljust(30) + b" -> " + new + eol())
    path = os.path.join(dst, b"rename.txt")
    return [path + b": records the old name %r 2 times" % old, path + b": records the new name %r 2 times" % new]


def lose_the_list(src, dst, records, live_pid):
    os.unlink(os.path.join(dst, b"rename.txt"))
    return [os.path.join(dst, b"rename.txt") + b": no such rename list"] + [
        path(dst, new) + b": no rename list records it"
        for path in (annotation, image) for new in sorted(n for _, n in records)]


DAMAGES = [
    ("a-byte-flipped", flip_a_byte),
    ("a-copy-truncated", truncate),
    ("a-copy-missing", remove_a_copy),
    ("a-stray-file", add_a_stray),
    ("a-leftover-temporary", leave_temporaries),
    ("a-resumes-stage-left", leave_a_resumes_stage),
    ("a-record-cut-short", cut_the_last_record),
    ("a-pair-recorded-twice", record_a_pair_twice),
    ("no-rename-list", lose_the_list),
]


def b_repr(expected):
    """Finding lines as the launcher writes them (a Python 2 repr of bytes has no b)."""
    return [re.sub(rb"(?<= )b(['\"])", rb"\1", line) for line in expected]


@pytest.fixture
def live_process():
    """A process that lives while the test runs, as the host under test
    numbers it: this one on POSIX, a child of the Windows host there (whose
    pids are its own); None for this one."""
    if not harness.host_platform().windows:
        yield None
        return
    child = harness.start([harness.HOST.python, "-c", "import os, sys, time; print os.getpid(); "
                           "sys.stdout.flush(); time.sleep(600)"], module_dir=False)
    try:
        child.marlstone_pid = int(harness.first_line(child.stdout))
        yield child
    finally:
        child.kill()
        harness.finish(child)


@pytest.mark.parametrize("damage", table_params(DAMAGES))
def test_verify_finds_each_damage_in_its_own_line(tmp_path, damage, live_process):
    src, dst, records = copied(tmp_path)
    expected = b_repr(damage(src, dst, records, live_process.marlstone_pid if live_process else os.getpid()))
    before = tree(dst)

    run = run_launcher(["--verify", src, dst])

    # Asking whether it lives left it living.
    assert live_process is None or live_process.poll() is None

    assert run.returncode == 1, run.describe()
    count = len(expected)
    assert sorted(run.messages[:-1]) == sorted(expected), run.describe()
    assert run.messages[-1] == b"verify failed: %d finding%s" % (count, b"" if count == 1 else b"s")
    assert run.stdout == b""
    assert tree(dst) == before


def test_verify_passes_a_whole_copy_beside_another_runs_and_shows_progress(tmp_path):
    names = ["p%04d" % k for k in range(2100)]
    src = fs(make_dataset(str(tmp_path / "src"), names))
    dst = fs(tmp_path / "dst")
    for prefix in ("", "second_"):
        assert run_launcher(["--prefix", prefix, src, dst]).returncode == 0

    run = run_launcher(["--verify", src, dst])

    size = sum(os.path.getsize(os.path.join(src, f, n)) for f in (b"Annotations", b"JPEGImages")
               for n in os.listdir(os.path.join(src, f)))
    assert (run.returncode, run.stderr) == (0, b""), run.describe()
    assert run.stdout == (b"marlstone-copy: verified 1000 of 2100 records\n"
                          b"marlstone-copy: verified 2000 of 2100 records\n"
                          b"marlstone-copy: verify passed: 2100 records, %d bytes compared\n" % size)


def test_verify_of_another_prefix_compares_that_lists_copies(tmp_path):
    src, dst, records = copied(tmp_path, prefix="v2_")
    flip_a_byte(src, dst, records, os.getpid())

    clean = run_launcher(["--verify", src, dst])
    found = run_launcher(["--verify", "--prefix", "v2_", src, dst])

    assert clean.returncode == 1 and clean.messages[0] == os.path.join(dst, b"rename.txt") + \
        b": no such rename list", clean.describe()
    assert found.returncode == 1 and found.messages[0].startswith(image(dst, records[2][1]) + b": differs"), \
        found.describe()


@pytest.mark.parametrize("all_findings", table_params([("cut at 20", False), ("--all-findings", True)]))
def test_verify_cuts_its_findings_as_the_check_does_and_counts_them_all(tmp_path, all_findings):
    names = ["c%02d" % k for k in range(25)]
    src, dst, records = copied(tmp_path, names)
    found = []
    for old, new in records:
        source = os.path.join(src, b"JPEGImages", old + b".jpg")
        os.truncate(image(dst, new), 5)
        found.append(image(dst, new) + b": holds 5 bytes where %s holds %d" % (source, os.path.getsize(source)))

    run = run_launcher(["--verify"] + (["--all-findings"] if all_findings else []) + [src, dst])

    assert run.returncode == 1, run.describe()
    # In the order of the records.
    shown = found if all_findings else found[:20] + [b"and 5 more (--all-findings lists them all)"]
    assert run.messages == shown + [b"verify failed: 25 findings"], run.describe()
