"""--dry-run and --report, for every command: a dry run checks, says what
the run would do and makes nothing (exit codes as --check); a resume's dry
run names exactly the files the resume then removes; the report is one
JSON document whose status, exit code and facts are those of the end the
lines tell, for each kind of end (done, a finding, a failure at a step, a
signal), in a file or on standard output alone."""
import json
import os
import re
import signal

import pytest

import harness
from held_copies import held_copies, held_now, wait_until
from launcher_run import finish, leave_journal_of_a_killed_run, run_launcher, start_launcher, wait_for_lines
from nothing_lost import listing
from on_disk import fs, make_dataset, tree
from step_table import step
from tables import table_params

NAMES = ["p%03d" % k for k in range(60)]


@pytest.fixture
def src(tmp_path):
    return fs(make_dataset(str(tmp_path / "src"), NAMES))


def finished(tmp_path, src, name="done", args=()):
    dst = fs(tmp_path / name)
    run = run_launcher(list(args) + ["--quiet", src, dst])
    assert run.returncode == 0, run.describe()
    return dst


def shards_stopped_half_way(tmp_path, src):
    """A destination where shard 1 of 2 is done and shard 2 not begun."""
    dst = fs(tmp_path / "sharded")
    assert run_launcher(["--quiet", "--shard", "1/2", src, dst]).returncode == 0
    return dst


# (case, the command's options, the destination it runs into: None for a
# fresh one, else a function of (tmp_path, src); what its dry run says last)
COMMANDS = [
    ("a run", [], None, rb"dry run: would copy 60 pairs, \d+ bytes, with 1 process into .+; nothing was made"),
    ("a run of shares", ["--jobs", "3"], None, rb"dry run: would copy 60 pairs, \d+ bytes, with 3 processes .+"),
    ("a shard", ["--shard", "2/2"], shards_stopped_half_way,
     rb"dry run: would copy \d+ pairs, \d+ bytes, with 1 process into .+; nothing was made"),
    ("the join", ["--join-shards"], shards_stopped_half_way, rb"nothing was made"),
    ("a resume", ["--resume"], finished,
     rb"dry run: would copy 0 pairs, 0 bytes, with 1 process into .+; nothing was made"),
    ("--verify", ["--verify"], finished, rb"dry run: would verify 60 records of .+; nothing was made"),
]


@pytest.mark.parametrize("options,made,last", table_params(COMMANDS))
def test_a_dry_run_of_every_command_makes_nothing_and_says_what_it_would_do(tmp_path, src, options, made, last):
    dst = made(tmp_path, src) if made else fs(tmp_path / "dst")
    before = tree(dst) if os.path.exists(dst) else None

    run = run_launcher(["--dry-run"] + options + [src, dst])

    assert run.returncode == 0, run.describe()
    assert re.fullmatch(last, run.messages[-1]), run.describe()
    assert (tree(dst) if os.path.exists(dst) else None) == before
    assert run.stdout == b""


def test_a_dry_run_that_the_check_refuses_exits_as_the_check_does(tmp_path, src):
    os.unlink(os.path.join(src, b"JPEGImages", b"p007.jpg"))
    dst = fs(tmp_path / "dst")

    run = run_launcher(["--dry-run", src, dst])

    assert run.returncode == 1, run.describe()
    assert run.messages == [os.path.join(src, b"JPEGImages", b"p007.jpg") + b": no such image",
                            b"check failed: 1 problem found"], run.describe()
    assert not os.path.exists(dst)


def stopped_run(tmp_path, src):
    """A run killed part-way, then left as a stopped run leaves more: a
    half copy and a whole copy of a recorded pair under names its journal
    holds, a recorded image the disk lost in part, and a record cut short."""
    dst = fs(tmp_path / "dst")
    proc = start_launcher([src, dst], unbuffered=True)
    wait_for_lines(proc, 20)
    proc.kill()
    finish(proc)
    with open(os.path.join(dst, b"rename.txt"), "rb") as f:
        records = [line.split(b" -> ") for line in f.read().splitlines()]
    old, new = records[3][0].strip(), records[3][1]
    image = os.path.join(dst, b"JPEGImages", new + b".jpg")
    with open(image, "r+b") as f:
        f.truncate(os.path.getsize(image) // 2)
    recorded = records[0][0].strip()
    for name, files in ((b"cafe0001", (b"Annotations",)), (b"cafe0002", (b"Annotations", b"JPEGImages"))):
        for folder in files:
            source = os.path.join(src, folder, recorded + (b".xml" if folder == b"Annotations" else b".jpg"))
            with open(source, "rb") as a, open(os.path.join(dst, folder, name + os.path.splitext(source)[1]),
                                               "wb") as b:
                b.write(a.read())
    leave_journal_of_a_killed_run(dst, [b"cafe0001", b"cafe0002"])
    with open(os.path.join(dst, b"rename.txt"), "ab") as f:
        f.write(b"p059                           -> ")
    return dst, old


WOULD_REMOVE = re.compile(rb"(.+): would remove, .+")


def test_a_resume_s_dry_run_names_exactly_what_the_resume_removes(tmp_path, src):
    dst, damaged = stopped_run(tmp_path, src)
    before = tree(dst)

    dry = run_launcher(["--dry-run", "--resume", src, dst])
    assert tree(dst) == before
    resumed = run_launcher(["--resume", src, dst])

    assert dry.returncode == 0 and resumed.returncode == 0, dry.describe() + resumed.describe()
    said = sorted(os.path.relpath(m.group(1), dst).decode() for m in map(WOULD_REMOVE.fullmatch, dry.messages) if m)
    # What stood before and is gone (a folder, not what it held); the run
    # journal is the run's own bookkeeping, settled once it is done.
    gone = set(before) - set(tree(dst))
    gone = sorted(rel for rel in gone if not rel.startswith(".marlstone-journal-") and os.path.dirname(rel) not in gone)
    assert said == gone and len(said) >= 4, dry.describe()
    assert any(m == b"would cut off the record cut short at the end of the rename list" for m in dry.messages)
    verified = run_launcher(["--verify", src, dst])
    assert verified.returncode == 0, verified.describe()


def report_of(path):
    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8"))


def a_missing_image(tmp_path, src):
    os.unlink(os.path.join(src, b"JPEGImages", b"p030.jpg"))


def held_and_stopped(tmp_path, src, args):
    """The launcher stopped by SIGTERM at its fifth image copy; its Run."""
    harness.needs("posix signals")
    proc = start_launcher(args, env=held_copies(tmp_path, "marlstone_copy", 5, tmp_path / "never"))
    wait_until(lambda: held_now(tmp_path) == 1, "the run held", proc)
    proc.send_signal(signal.SIGTERM)
    return finish(proc)


# (case, what is done to SRC first, the options, the status, the exit
# code, the facts the report holds)
ENDS = [
    ("done", None, [], "done", 0, {"pairs": 60, "recorded": None}),
    ("a finding", a_missing_image, [], "not started", 1, {"pairs": None}),
    ("a failure at a step", a_missing_image, ["--no-check"], "failed", 1, {"count": 60}),
    ("a signal", held_and_stopped, [], "failed", 143, {"done": 4, "signal": "SIGTERM"}),
]


@pytest.mark.parametrize("prepare,options,status,code,facts", table_params(ENDS))
def test_the_report_of_each_kind_of_end_is_the_end_the_lines_tell(tmp_path, src, prepare, options, status, code,
                                                                   facts):
    dst = fs(tmp_path / "dst")
    report = tmp_path / "report.json"
    args = ["--quiet", "--report", str(report)] + options + [src, dst]
    if prepare is held_and_stopped:
        run = held_and_stopped(tmp_path, src, args)
    else:
        if prepare:
            prepare(tmp_path, src)
        run = run_launcher(args)

    got = report_of(str(report))

    assert run.returncode == code == got["exit_code"], run.describe()
    assert (got["version"], got["command"], got["status"]) == (1, "run", status), got
    for key, value in facts.items():
        assert got[key] == value, (key, got)
    if "--no-check" in options:
        assert got["done"] == listing(src).index(b"p030"), got
    # The report names paths as the host joins them.
    if status == "done":
        assert got["bytes"] > 0 and got["rename_list"] == harness.host_join(os.fsdecode(dst), "rename.txt")
    elif status == "not started":
        assert got["findings"] == [{"path": harness.host_join(os.fsdecode(src), "JPEGImages", "p030.jpg"),
                                    "problem": "no such image"}], got
    else:
        assert got["step"]["number"] in (step.copy_image, step.copy_annotation), got
        assert got["recorded"] == got["done"], got


def test_a_report_on_standard_output_is_all_it_carries(tmp_path, src):
    dst = fs(tmp_path / "dst")

    run = run_launcher(["--report", "-", src, dst])

    assert run.returncode == 0, run.describe()
    got = json.loads(run.stdout.decode("utf-8"))
    assert (got["status"], got["pairs"]) == ("done", 60)
    assert re.fullmatch(rb"copied 60 pairs, .+", run.messages[-1]), run.describe()
