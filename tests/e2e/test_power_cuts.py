"""Power cuts: what a run of marlstone-copy has on the disk of DST's file
system at one instant, as a cut of the power there leaves it.  DST is on an
ext4 image of its own; support/power_cuts.py takes each snapshot of what
reached its disk and repairs it as a restart would.  A cut just after a
run or a resume said it was done finds every pair whole already; a cut
part-way through a run is mended by one --resume after the restart, while
the pid of the run that was cut belongs to a live process (here the run
itself, which goes on on the live disk), as pids of the boot before often
do."""
import dataclasses
import os
import random
import signal
import subprocess
import time
from typing import Optional

import pytest

import harness
from harness import read_until
from launcher_run import CLOSING, PROG, finish, run_launcher, start_launcher, wait_for_lines
from on_disk import fs, make_dataset
from power_cuts import CutDisk, Restarted, as_after_a_restart, list_records, not_whole
from tables import table_params

PAIRS = 1500
NAMES = ["im%05d" % k for k in range(PAIRS)]
SPLIT = b"ImageSets/Main/trainval.txt"
SPLIT_NAMES = NAMES[::3]
PASSES = ("--update-annotations", "--carry-splits")
# Past ext4's default commit interval (5 s): what the run did before the
# hold has had its journal committed, its data not (nothing wrote it back).
PAST_A_COMMIT = 6


def image_bytes(name):
    """An image of its own bytes, 2 to 16 KiB: a copy that a cut left
    short, empty or zero-filled differs from it."""
    rng = random.Random(name)
    return rng.randbytes(rng.randrange(2048, 16384))


def new_filename(old, new, data):
    """The annotation as --update-annotations rewrites make_dataset's."""
    return data.replace(b"<filename>%s.jpg<" % old, b"<filename>%s.jpg<" % new)


@pytest.fixture
def disk(mounts):
    """The CutDisk, removed after the test (its images take real blocks)."""
    harness.needs("power cuts")
    made = CutDisk(mounts)
    yield made
    made.remove()


@pytest.fixture
def src(tmp_path):
    root = fs(make_dataset(str(tmp_path / "src"), NAMES, jpg=image_bytes))
    os.makedirs(os.path.join(root, os.path.dirname(SPLIT)))
    with open(os.path.join(root, SPLIT), "wb") as f:
        f.write(b"".join(n.encode() + b"\n" for n in SPLIT_NAMES))
    return root


def said_done(out, err, out_ended):
    """Whether stderr holds the closing line, whole."""
    return any(CLOSING.fullmatch(line[len(PROG):]) for line in bytes(err).split(b"\n")[:-1])


@dataclasses.dataclass
class Cut:
    snapshot: bytes
    passes: bool = False                        # the run had PASSES
    running: Optional[subprocess.Popen] = None  # the run that was cut, stopped or going on


def cut_when_done(*args):
    """A cut just after the run printed its closing line."""
    def cut(disk, src, dst):
        proc = start_launcher(list(args) + [src, dst], unbuffered=True)
        out = read_until(proc, b"", said_done)
        snapshot = disk.snapshot()
        run = finish(proc, stdout=out)
        assert run.returncode == 0 and said_done(b"", run.stderr, True), run.describe()
        return Cut(snapshot, passes=set(PASSES) <= set(args))
    return cut


def cut_when_a_resume_is_done(disk, src, dst):
    """A run killed part-way, all it had written put on disk, then a cut
    just after its --resume printed its closing line."""
    proc = start_launcher([src, dst], unbuffered=True)
    wait_for_lines(proc, PAIRS // 3)
    proc.kill()
    finish(proc)
    subprocess.run(["sync", "-f", dst], check=True, timeout=600)
    return cut_when_done("--resume")(disk, src, dst)


def cut_part_way(lines, hold=0):
    """A cut once the run printed `lines` progress lines; with a hold, the
    run is stopped there (SIGSTOP) for `hold` seconds first, as a longer
    run would go on."""
    def cut(disk, src, dst):
        proc = start_launcher([src, dst], unbuffered=True)
        wait_for_lines(proc, lines)
        try:
            if hold:
                proc.send_signal(signal.SIGSTOP)
                time.sleep(hold)
            return Cut(disk.snapshot(), running=proc)
        except BaseException:
            proc.kill()     # so that the disk can be unmounted
            finish(proc)
            raise
    return cut


# (case, the run and its cut, whether one --resume after the restart comes
# before the pairs are judged)
CASES = [
    ("just after a run said done", cut_when_done(), False),
    ("just after a run with --update-annotations and --carry-splits said done", cut_when_done(*PASSES), False),
    ("just after a resume said done", cut_when_a_resume_is_done, False),
    ("a third of the way through a run", cut_part_way(PAIRS // 3), True),
    ("two thirds of the way through a run, stopped there past a commit of the disk's journal",
     cut_part_way(2 * PAIRS // 3, hold=PAST_A_COMMIT), True),
]


@pytest.mark.parametrize("make_cut,resume", table_params(CASES))
def test_after_a_power_cut_every_pair_is_whole_once(mounts, disk, src, make_cut, resume):
    cut = make_cut(disk, src, os.path.join(disk.mount, b"dst"))
    try:
        with Restarted(mounts, disk.fs, cut.snapshot) as restarted:
            judge_after_the_restart(restarted, src, cut, resume)
    finally:
        if cut.running is not None:
            cut.running.send_signal(signal.SIGCONT)
            live = finish(cut.running)
    if cut.running is not None:
        assert live.returncode == 0, "the run that was cut, on the live disk: " + live.describe()


def judge_after_the_restart(restarted, src, cut, resume):
    dst = os.path.join(restarted.where, b"dst")
    if resume:
        as_after_a_restart(dst)
        run = run_launcher(["--resume", src, dst])
        assert run.returncode == 0, "%s\n%s" % (restarted.repair, run.describe())
    problems = not_whole(src, dst, annotation=new_filename if cut.passes else None,
                         also=[b"ImageSets"] if cut.passes else [], journal_ok=not resume)
    assert not problems, "%s\n%d problems:\n%s" % (restarted.repair, len(problems), "\n".join(problems[:20]))
    if cut.passes:
        with open(os.path.join(dst, b"rename.txt"), "rb") as f:
            new_of = dict(list_records(f.read()))
        with open(os.path.join(dst, SPLIT), "rb") as f:
            assert f.read() == b"".join(new_of[n.encode()] + b"\n" for n in SPLIT_NAMES)
    verify = run_launcher(["--verify", src, dst])
    assert verify.returncode == 0, verify.describe()
