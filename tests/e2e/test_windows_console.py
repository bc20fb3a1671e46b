"""The Windows console's stops, under the Windows host: Ctrl-Break
(SIGBREAK) ends a run as Ctrl-C (SIGINT) does, raised mid-run from a
thread of the process through the C runtime as the console raises them
(support/console_signal.py): the one-line summary of where the run was,
the exit code that --help lists for it, the pair in flight undone, no
hidden folder of the run left, and what the stop left finished by
--resume and passed by --verify.  --help lists only the exit codes the
host can give."""
import os
import re
import time

import pytest

import harness
from launcher_run import finish, run_launcher, start_launcher, wait_for_lines
from nothing_lost import check_nothing_lost, listing, progress_lines
from on_disk import fs, make_dataset
from tables import table_params

pytestmark = pytest.mark.skipif(not harness.host_platform().windows,
                                reason="the Windows console's signals are the Windows host's alone")

CONSOLE_SIGNAL = harness.SUPPORT_DIR / "console_signal.py"
PAIRS = 600

CONSOLE_SIGNALS = {
    # the signal, the exit code, how the summary names it
    "ctrl-c": ("SIGINT", 130, b"KeyboardInterrupt"),
    "ctrl-break": ("SIGBREAK", 149, b"SIGBREAK"),
}
WINDOWS_EXIT_CODES = [
    b"  0    done (or, with --check or --verify, nothing was found)",
    b"  1    the check or --verify found something, or the job failed",
    b"  2    usage error",
    b"  130  interrupted (SIGINT, Ctrl-C)",
    b"  149  stopped by SIGBREAK (Ctrl-Break)",
]


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    """PAIRS pairs, with images of up to ~18 KiB so that a run lasts long
    enough to stop it part-way; their listing."""
    names = ["img%04d" % k for k in range(PAIRS)]
    src = fs(make_dataset(str(tmp_path_factory.mktemp("console") / "src"), names,
                          jpg=lambda n: n.encode() * (1 + int(n[3:]) % 19 * 128)))
    return src, listing(src)


def start_with_console_signal(signame, trigger, args):
    """Starts the launcher with args (unbuffered), under the thread that
    raises signame once the file trigger stands."""
    cmd = [harness.HOST.python, "-u", str(CONSOLE_SIGNAL), signame, os.fsdecode(trigger)]
    proc = harness.start(cmd + [os.fsencode(a) for a in args], env={"COLUMNS": "80"})
    proc.marlstone_unbuffered = True
    return proc


def hidden_under(dst):
    """The run's hidden entries under dst, but the run journal and the
    source's listing kept beside the list."""
    return [os.path.join(folder, e) for folder, dirs, files in os.walk(dst) for e in dirs + files
            if e.startswith(b".marlstone-") and e not in (b".marlstone-journal-", b".marlstone-source-")]


def recorded_in(dst):
    with open(os.path.join(dst, b"rename.txt"), "rb") as f:
        return f.read().count(b"\n")


def raise_now(trigger):
    open(trigger, "wb").close()


STOPPED_JOB = rb"stopped at step \d+ \([^)]+\) after (\d+) of %d pairs: %s; (\d+) pairs? (?:is|are) recorded in (.+)"
# Where a stop after the job's last progress line may land.
AFTER_THE_JOB = [rb"as the job started or ended", rb"in --update-annotations", rb"in --update-annotations at "
                 rb"annotation \d+ of \d+", rb"after the job, before the closing line"]

NEW_ANNOTATION = re.compile(rb"[0-9a-f]{8}\.xml")


def copies_under(dst):
    """The annotation copies under their new names anywhere under dst (its
    folders, a run's stages)."""
    return sum(len([f for f in files if NEW_ANNOTATION.fullmatch(f)]) for _, _, files in os.walk(dst))


def wait_for_copies(dst, count, timeout=120):
    """Waits until count copies stand under dst (a run of shares prints no
    progress line a pair)."""
    deadline = time.monotonic() + timeout
    while copies_under(dst) < count:
        assert time.monotonic() < deadline, "the run never made %d copies" % count
        time.sleep(0.005)


MOMENTS = [
    # id, the console's key, the options, the progress lines read before it
    # (None: a run of shares, stopped once 40 copies stand)
    ("ctrl-c-in-the-job", "ctrl-c", [], 40),
    ("ctrl-break-in-the-job", "ctrl-break", [], 40),
    ("ctrl-break-early-in-the-job", "ctrl-break", [], 1),
    ("ctrl-break-after-the-job", "ctrl-break", ["--update-annotations"], PAIRS),
    ("ctrl-break-in-a-run-of-shares", "ctrl-break", ["--jobs", "2"], None),
]


@pytest.mark.parametrize("key,options,lines", table_params(MOMENTS))
def test_a_console_stop_ends_the_run_with_its_summary(tmp_path, source, key, options, lines):
    src, order = source
    signame, code, what = CONSOLE_SIGNALS[key]
    dst, trigger = fs(tmp_path / "dst"), fs(tmp_path / "raise")

    proc = start_with_console_signal(signame, trigger, options + [src, dst])
    if lines is None:
        printed = b""
        wait_for_copies(dst, 40)
    else:
        printed = wait_for_lines(proc, lines)
    raise_now(trigger)
    run = finish(proc, stdout=printed)

    assert run.returncode == code, run.describe()
    assert len(run.messages) == 1, run.describe()
    job = re.fullmatch(STOPPED_JOB % (PAIRS, what), run.messages[0])
    if lines is None or lines < PAIRS:
        assert job, run.describe()
        assert job.group(3) == os.path.join(dst, b"rename.txt")
    elif job:
        # After the last progress line the job still closes its list: a
        # stop there is the job's, at its step, every pair done.
        assert int(job.group(1)) == PAIRS, run.describe()
    else:
        phases = b"|".join(b"(?:%s)" % p for p in AFTER_THE_JOB)
        assert re.fullmatch(rb"stopped (?:%s): %s; %d pairs are recorded in .+" % (phases, what, PAIRS),
                            run.messages[0]), run.describe()
    # No hidden folder of the run left beside DST; in DST, with one
    # process, the pair in flight undone and the records a prefix of the
    # listing (the shares' records are not: --verify judges them below).
    assert sorted(os.listdir(tmp_path)) == ["dst", "raise"]
    if lines is not None:
        records, in_flight = check_nothing_lost(src, dst, order, {})
        assert in_flight == {}
        assert lines <= len(records) <= PAIRS
        assert progress_lines(records, PAIRS, b"\n").startswith(run.stdout)
        if job:
            assert int(job.group(1)) == int(job.group(2)) == len(records), run.describe()
    else:
        assert hidden_under(dst) == [], run.describe()
        assert int(job.group(1)) == int(job.group(2)) == recorded_in(dst) > 0, run.describe()

    resumed = run_launcher(["--resume"] + options + [src, dst])
    assert resumed.returncode == 0, resumed.describe()
    verified = run_launcher(["--verify", src, dst])
    assert verified.returncode == 0, verified.describe()


def test_help_lists_the_exit_codes_of_the_windows_host():
    run = run_launcher(["--help"])

    assert run.returncode == 0, run.describe()
    listed = run.stdout.split(b"\nexit codes:\n")[1].splitlines()
    assert listed == WINDOWS_EXIT_CODES
