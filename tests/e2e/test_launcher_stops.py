"""How a launcher run ends when its standard output is closed or fails, and
when a signal stops it outside the job.

A closed standard output is refused before anything is made (with --quiet
it is fine); one that fails on write (/dev/full) fails the run at the first
line that cannot be written, with a message, and nothing goes anywhere
else; for every command.  SIGINT, SIGTERM and SIGHUP sent at random moments
of the passes after the job, a resume's preparation, the check and
--verify each end the run with one summary line, 128 + the signal, no
hidden folder of the run left and no file of the user's changed; what a
stop leaves, one --resume finishes and --verify passes."""
import dataclasses
import os
import random
import re
import shutil
import signal
import subprocess
import time

import pytest

import harness
from launcher_run import CLOSING, finish, leave_journal_of_a_killed_run, run_launcher, start_launcher, wait_for_lines
from nothing_lost import check_nothing_lost, listing
from on_disk import fs, make_dataset, tree
from step_table import step
from stress import rounds
from tables import table_params

PROG = b"marlstone-copy: "
HIDDEN = b".marlstone-"
JOURNAL = b".marlstone-journal-"
SOURCE = b".marlstone-source-"


def start_in_shell(script, args, stdout=None):
    """Starts the launcher with args through `sh -c script`, which execs it
    ("$@") once it has set up its streams or signals."""
    cmd = ["/bin/sh", "-c", script, "sh", harness.HOST.python, "-m", "marlstone_copy"]
    proc = harness.start(cmd + [os.fsencode(a) for a in args], env={"COLUMNS": "80"},
                         **({"stdout": stdout} if stdout is not None else {}))
    proc.marlstone_unbuffered = False
    return proc


def with_output(kind, args):
    """The launcher's run with args, its standard output closed ("closed")
    or on /dev/full ("full")."""
    if kind == "closed":
        harness.needs("a closed standard output")
        return finish(start_in_shell('exec "$@" >&-', args))
    harness.needs("/dev/full")
    out = os.open("/dev/full", os.O_WRONLY)
    try:
        proc = start_launcher(args, stdout=out)
    finally:
        os.close(out)
    return finish(proc)


# ---- A closed or full standard output, for every command ----

PAIRS = 200     # progress lines enough to fill a block buffer several times


@pytest.fixture
def source(tmp_path):
    names = ["p%03d" % k for k in range(PAIRS)]
    return fs(make_dataset(str(tmp_path / "src"), names))


def finished_copy(tmp_path, src):
    dst = fs(tmp_path / "done")
    run = run_launcher(["--quiet", src, dst])
    assert run.returncode == 0, run.describe()
    return dst


def stopped_at_progress(dst, pairs=PAIRS):
    return (b"stopped at step %d (%s) after 1 of %d pairs: standard output could not be written: "
            b"IOError: [Errno 28] No space left on device; 1 pair is recorded in %s/rename.txt"
            % (step.print_progress, step.print_progress.text.encode(), pairs, dst))


@dataclasses.dataclass
class Expect:
    code: int
    message: object         # bytes, or a callable of (src, dst) giving them
    copied: object = 0      # the pairs DST records afterwards (None: DST is not made)


CLOSED_REFUSED = b"standard output is closed, and the job's progress lines go there (--quiet prints none); nothing was made"
OUTPUT_CASES = [
    ("run-closed", [], "closed", Expect(1, CLOSED_REFUSED, None)),
    ("run-full", [], "full", Expect(1, lambda src, dst: stopped_at_progress(dst), 1)),
    ("quiet-closed", ["--quiet"], "closed", Expect(0, CLOSING, PAIRS)),
    ("quiet-full", ["--quiet"], "full", Expect(0, CLOSING, PAIRS)),
    ("resume-closed", ["--resume"], "closed", Expect(1, CLOSED_REFUSED, None)),
    ("resume-full", ["--resume"], "full", Expect(1, lambda src, dst: stopped_at_progress(dst), 1)),
    ("check-closed", ["--check"], "closed",
     Expect(1, b"standard output is closed, and the check's passing line goes there; nothing was checked", None)),
    ("check-full", ["--check"], "full",
     Expect(1, lambda src, dst: b"check passed: %d pairs, %d bytes to copy, but standard output could not be "
                                b"written: No space left on device" % (PAIRS, size_of(src)), None)),
]


def size_of(src):
    return sum(os.path.getsize(os.path.join(src, f, e)) for f in (b"Annotations", b"JPEGImages")
               for e in os.listdir(os.path.join(src, f)))


@pytest.mark.parametrize("options,output,expect", table_params(OUTPUT_CASES))
def test_a_closed_or_full_output(tmp_path, source, options, output, expect):
    dst = fs(tmp_path / "dst")

    run = with_output(output, options + [source, dst])

    assert run.returncode == expect.code, run.describe()
    message = expect.message(source, dst) if callable(expect.message) else expect.message
    # A resume says first what it copies.
    assert all(m.startswith(b"resuming: ") for m in run.messages[:-1]), run.describe()
    if isinstance(message, bytes):
        assert run.messages[-1:] == [message], run.describe()
    else:
        assert run.messages and message.fullmatch(run.messages[-1]), run.describe()
    if expect.copied is None:
        assert not os.path.exists(dst)
        return
    records, in_flight = check_nothing_lost(source, dst, listing(source), {})
    assert (len(records), in_flight) == (expect.copied, {})


def test_a_closed_output_takes_no_file_of_the_run(tmp_path, source):
    """With --quiet the job's progress lines go to nothing: the rename list
    holds records alone, though the launcher's files were opened while
    descriptor 1 was free."""
    harness.needs("a closed standard output")
    dst = fs(tmp_path / "dst")

    run = finish(start_in_shell('exec "$@" >&- 2>&-', ["--quiet", source, dst]))

    assert run.returncode == 0 and run.stderr == b"", run.describe()
    records, in_flight = check_nothing_lost(source, dst, listing(source), {})
    assert (len(records), in_flight) == (PAIRS, {})


VERIFY_CASES = [
    ("closed", "closed", 12,
     b"standard output is closed, and --verify's progress and its last line go there; nothing was verified"),
    ("full-last-line", "full", 12,
     b"verify passed: 12 records, {bytes} bytes compared, but standard output could not be written: "
     b"No space left on device"),
    ("full-progress-line", "full", 1500,
     b"standard output could not be written: No space left on device; --verify stopped after 1000 of 1500 records"),
]


@pytest.mark.parametrize("output,pairs,message", table_params(VERIFY_CASES))
def test_verify_with_a_closed_or_full_output(tmp_path, output, pairs, message):
    src = fs(make_dataset(str(tmp_path / "src"), ["v%04d" % k for k in range(pairs)]))
    dst = finished_copy(tmp_path, src)
    before = tree(dst)

    run = with_output(output, ["--verify", src, dst])

    assert run.returncode == 1, run.describe()
    assert run.messages == [message.replace(b"{bytes}", b"%d" % size_of(src))], run.describe()
    assert tree(dst) == before


# ---- Signals at random moments ----

SIGNALS = {
    "SIGINT": (signal.SIGINT, 130, b"KeyboardInterrupt"),
    "SIGTERM": (signal.SIGTERM, 143, b"SIGTERM"),
    "SIGHUP": (signal.SIGHUP, 129, b"SIGHUP"),
}
COUNT = 400
SPLIT_LISTS = 40


def signal_mask(pid, which):
    """The signals of /proc's line `which` (SigCgt: those the process has
    handlers for; SigIgn: those it ignores), or None once it has ended."""
    try:
        with open("/proc/%d/status" % pid) as f:
            status = f.read()
    except FileNotFoundError:
        return None
    mask = int(re.search(r"%s:\s*([0-9a-f]+)" % which, status).group(1), 16)
    return set(s for s in range(1, 65) if mask >> (s - 1) & 1)


def caught_stop_signals(pid):
    """Whether the process has handlers of its own for SIGTERM and SIGHUP."""
    return {signal.SIGTERM, signal.SIGHUP} <= (signal_mask(pid, "SigCgt") or set())


def wait_until_ignored(proc, signum, timeout=60):
    """Waits until the process ignores signum (it has taken the signal sent
    before and is on its way out) or has ended."""
    deadline = time.monotonic() + timeout
    while True:
        ignored = signal_mask(proc.pid, "SigIgn")
        if ignored is None or signum in ignored or proc.poll() is not None:
            return
        assert time.monotonic() < deadline, "the launcher never took its signal"
        time.sleep(0.0005)


def wait_for_handlers(proc, timeout=60):
    deadline = time.monotonic() + timeout
    while not caught_stop_signals(proc.pid):
        assert proc.poll() is None and time.monotonic() < deadline, "the launcher never caught its signals"
        time.sleep(0.001)


@dataclasses.dataclass
class Command:
    """args: the command's options (SRC and DST follow); marker: how the
    moments are counted, from the end of the job's progress lines
    ("progress") or from the moment the launcher catches its signals
    ("handlers"); prepared: DST made from the template (a stopped run to
    resume, a finished one to verify); summaries: the summary's phases
    that a stop in that span may give; then: the command that finishes
    what the stop left, before --verify (None: nothing to finish)."""
    args: list
    marker: str
    prepared: str
    summaries: list
    then: list = None


JOB_SUMMARY = rb"stopped at step \d+ \([^)]+\) after \d+ of \d+ pairs"
PASSES = [rb"in --update-annotations at annotation \d+ of \d+", rb"in --carry-splits at split list \d+ of \d+",
          rb"in --update-annotations", rb"in --carry-splits",
          rb"as the job started or ended", rb"after the job, before the closing line", JOB_SUMMARY]
COMMANDS = {
    "update-annotations": Command(["--update-annotations"], "progress", None, PASSES, ["--resume", "--update-annotations"]),
    "carry-splits": Command(["--carry-splits"], "progress", None, PASSES, ["--resume", "--carry-splits"]),
    "resume-preparation": Command(["--resume"], "handlers", "stopped",
                                  [rb"in the check, before the job started", rb"before the job started",
                                   rb"as --resume mended what the stopped run left, before the job",
                                   rb"as --resume staged the pairs to copy, before the job",
                                   rb"as the job started or ended",
                                   rb"after the job, before the closing line"], ["--resume"]),
    "check": Command(["--check"], "handlers", None, [rb"in the check"]),
    "verify": Command(["--verify"], "handlers", "finished", [rb"in --verify", rb"in --verify after \d+ of \d+ records"]),
}


def split_list_source(src, names):
    """SPLIT_LISTS per-class lists of every name under SRC/ImageSets/Main."""
    main = os.path.join(src, b"ImageSets", b"Main")
    os.makedirs(main)
    for k in range(SPLIT_LISTS):
        with open(os.path.join(main, b"class%02d_train.txt" % k), "wb") as f:
            f.write(b"".join(n.encode() + (b"  1\n" if (j + k) % 3 else b" -1\n") for j, n in enumerate(names)))


class Place(object):
    """The source and templates of one worker's cases, made once, and the
    span of each command's moments, timed once on an unstopped run."""

    def __init__(self, root):
        self.root = root
        names = ["s%04d" % k for k in range(COUNT)]
        self.src = fs(make_dataset(str(root / "src"), names))
        split_list_source(self.src, names)
        self.templates = {"finished": fs(root / "finished"), "stopped": fs(root / "stopped")}
        done = run_launcher(["--quiet", "--update-annotations", "--carry-splits", self.src,
                             self.templates["finished"]])
        assert done.returncode == 0, done.describe()
        self._make_stopped(self.templates["finished"], self.templates["stopped"])
        self.spans = {}
        self.count = 0

    @staticmethod
    def _make_stopped(finished, stopped):
        """A run stopped after half its pairs, in another boot: its list
        holds the first half of the records, its journal every new name, so
        that the resume compares every recorded copy byte for byte, removes
        the other half (copies the run had not recorded) and copies those
        pairs again: its span holds the mends, the stage and the job."""
        shutil.copytree(finished, stopped, symlinks=True)
        path = os.path.join(stopped, b"rename.txt")
        lines = open(path, "rb").read().splitlines(True)
        with open(path, "wb") as f:
            f.write(b"".join(lines[:len(lines) // 2]))
        news = [os.path.splitext(e)[0] for e in sorted(os.listdir(os.path.join(stopped, b"Annotations")))]
        leave_journal_of_a_killed_run(stopped, news, boot=b"the-boot-before")

    def fresh_dst(self, command):
        self.count += 1
        dst = fs(self.root / ("dst%d" % self.count))
        if command.prepared:
            shutil.copytree(self.templates[command.prepared], dst, symlinks=True)
        else:
            os.mkdir(dst)
        os.makedirs(os.path.join(dst, b"ImageSets", b"Main"), exist_ok=True)
        # Files of the user's own, which no stop may change.
        put(os.path.join(dst, b"notes.txt"), b"the user's notes\n")
        put(os.path.join(dst, b"ImageSets", b"Main", b"mine.txt"), b"kept as it is\n")
        return dst

    def span(self, name, command):
        """How long the command runs after its marker, unstopped."""
        if name not in self.spans:
            dst = self.fresh_dst(command)
            proc, started = self.start(command, dst)
            finish(proc)
            self.spans[name] = time.monotonic() - started
            shutil.rmtree(dst)
        return self.spans[name]

    def start(self, command, dst):
        """Starts the command into dst; returns (its process, the moment its marker came)."""
        proc = start_launcher(command.args + [self.src, dst], unbuffered=True)
        if command.marker == "progress":
            wait_for_lines(proc, COUNT)
        else:
            wait_for_handlers(proc)
        return proc, time.monotonic()


def put(path, data):
    with open(path, "wb") as f:
        f.write(data)


@pytest.fixture(scope="module")
def place(tmp_path_factory):
    harness.needs("posix signals")
    return Place(tmp_path_factory.mktemp("stops"))


def hidden_left(dst):
    """The hidden entries under dst and beside it, but the run journal and
    the source's listing kept beside the list."""
    found = []
    for folder, dirs, files in os.walk(os.path.dirname(dst)):
        found += [os.path.join(folder, e) for e in dirs + files
                  if e.startswith(HIDDEN) and not e.startswith((JOURNAL, SOURCE))]
    return found


def signal_at_random(place, name, command, dst, signum, rng, more=()):
    """Sends signum at a random moment of the command's span after its
    marker (then each of `more`, once the run took it); returns the Run.
    A signal that came after the end is tried again, on a fresh copy of
    dst's state, within a shorter span."""
    # Most moments fall in the passes or the mends, the rest in the finish.
    span = place.span(name, command) * 0.8
    state = os.path.join(os.path.dirname(dst), os.path.basename(dst) + b".state")
    shutil.copytree(dst, state, symlinks=True)
    for _ in range(6):
        proc, _ = place.start(command, dst)
        time.sleep(rng.uniform(0, span))
        proc.send_signal(signum)
        for other in more:
            # Signals pending together are taken lowest number first: each
            # goes once the one before was taken.
            wait_until_ignored(proc, signum)
            proc.send_signal(other)
        run = finish(proc)
        if run.returncode != 0:
            shutil.rmtree(state)
            return run
        shutil.rmtree(dst)
        shutil.copytree(state, dst, symlinks=True)
        span /= 2
    raise AssertionError("each signal came after the command had ended")


def user_files(dst):
    return [open(os.path.join(dst, *p), "rb").read() for p in ((b"notes.txt",), (b"ImageSets", b"Main", b"mine.txt"))]


def case_rows():
    rows = []
    for name in ("update-annotations", "carry-splits", "resume-preparation"):
        for signame in SIGNALS:
            rows += [("%s-%s-%d" % (name, signame, k), name, signame, k) for k in range(rounds(12))]
    for name in ("check", "verify"):
        for signame in SIGNALS:
            rows += [("%s-%s-%d" % (name, signame, k), name, signame, k) for k in range(rounds(3))]
    return rows


@pytest.mark.parametrize("name,signame,seed", table_params(case_rows()))
def test_a_signal_at_a_random_moment_ends_with_the_summary(place, name, signame, seed):
    command = COMMANDS[name]
    signum, code, what = SIGNALS[signame]
    rng = random.Random("%s %s %d" % (name, signame, seed))
    dst = place.fresh_dst(command)
    src_before, dst_before = tree(place.src), tree(dst)

    run = signal_at_random(place, name, command, dst, signum, rng)

    assert run.returncode == code, run.describe()
    assert not any(m.startswith(b"Traceback") for m in run.messages), run.describe()
    summaries = [m for m in run.messages if m.startswith(b"stopped ")]
    assert summaries == run.messages[-1:], run.describe()
    phases = b"|".join(b"(?:%s)" % p for p in command.summaries)
    assert re.fullmatch(rb"(?:stopped (?:as it started|%s)|%s): %s; .+" % (phases, JOB_SUMMARY, what),
                        summaries[0]), run.describe()
    assert hidden_left(dst) == [], run.describe()
    assert tree(place.src) == src_before
    assert user_files(dst) == [b"the user's notes\n", b"kept as it is\n"]
    if name == "check":
        assert summaries[0].endswith(b"; nothing was made")
        assert tree(dst) == dst_before
    elif name == "verify":
        # (nothing was made, as it started, before --verify began)
        assert re.search(rb"; nothing was (changed|made)\Z", summaries[0]), run.describe()
        assert tree(dst) == dst_before
    else:
        finished = run_launcher(command.then + [place.src, dst])
        assert finished.returncode == 0, finished.describe()
        verified = run_launcher(["--verify", place.src, dst])
        assert verified.returncode == 0, verified.describe()


@pytest.mark.parametrize("first,more", table_params([
    ("term-then-int-and-hup", "SIGTERM", ["SIGINT", "SIGHUP", "SIGINT"]),
    ("int-then-term", "SIGINT", ["SIGTERM", "SIGTERM"]),
    ("hup-then-term", "SIGHUP", ["SIGTERM", "SIGINT"]),
]))
def test_later_signals_leave_the_first_ones_exit_code_and_clean_up(place, first, more):
    command = COMMANDS["update-annotations"]
    signum, code, what = SIGNALS[first]
    dst = place.fresh_dst(command)

    run = signal_at_random(place, "update-annotations", command, dst, signum, random.Random(first),
                           more=[SIGNALS[m][0] for m in more])

    assert run.returncode == code, run.describe()
    summaries = [m for m in run.messages if m.startswith(b"stopped ")]
    assert len(summaries) == 1 and summaries == run.messages[-1:], run.describe()
    assert b": %s; " % what in summaries[0], run.describe()
    assert hidden_left(dst) == [], run.describe()


def test_a_signal_ignored_from_the_start_stays_ignored(place):
    """Started under nohup (SIGHUP ignored), a run goes on through SIGHUP
    and ends done."""
    command = COMMANDS["update-annotations"]
    dst = place.fresh_dst(command)
    proc = start_in_shell("trap '' HUP; exec \"$@\"", ["--update-annotations", place.src, dst],
                          stdout=subprocess.PIPE)
    wait_for_lines(proc, COUNT)
    proc.send_signal(signal.SIGHUP)
    run = finish(proc)

    assert run.returncode == 0, run.describe()
    assert CLOSING.fullmatch(run.messages[-1]), run.describe()
    assert run_launcher(["--verify", place.src, dst]).returncode == 0
