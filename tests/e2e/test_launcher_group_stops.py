"""A run of shares (--jobs) meets what one process meets: a standard output
that fails (a full device, a reader gone) stops the shares, the stop's
summary is given, the records are folded into the list, exit 1, and no
traceback; a signal sent to the whole process group (a closed terminal,
Ctrl-C, kill -TERM -PGID) ends each share quietly, wherever it was, and its
launcher gives the one summary.  Then one --resume finishes the run."""
import os
import re
import signal

import pytest

import harness
from held_copies import wait_until, with_site
from launcher_run import finish, launcher, run_launcher, start_launcher, wait_for_lines
from nothing_lost import eol
from on_disk import fs, make_dataset
from tables import table_params

PAIRS = 3000
SHARE_MODULE = "marlstone_copy.run.share_process"


@pytest.fixture
def src(tmp_path):
    return fs(make_dataset(str(tmp_path / "src"), ["g%05d" % k for k in range(PAIRS)]))


def recorded(dst):
    with open(os.path.join(dst, b"rename.txt"), "rb") as f:
        return f.read().count(eol())


def finished_by_one_resume(src, dst):
    resumed = run_launcher(["--resume", "--quiet", src, dst])
    assert resumed.returncode == 0, resumed.describe()
    verified = run_launcher(["--verify", src, dst])
    assert verified.returncode == 0, verified.describe()


def to_a_full_device(src, dst):
    harness.needs("/dev/full")
    with open("/dev/full", "wb") as full:
        return finish(start_launcher(["--jobs", "4", src, dst], stdout=full)), b"\\[Errno 28\\] No space left on device"


def to_a_reader_that_goes(src, dst):
    proc = start_launcher(["--jobs", "4", src, dst])
    read = wait_for_lines(proc, 1)
    proc.stdout.close()
    return finish(proc, stdout=read), b"\\[Errno 32\\] Broken pipe"


@pytest.mark.parametrize("run_it", table_params([
    ("a full device", to_a_full_device),
    ("a reader gone", to_a_reader_that_goes),
]))
def test_an_output_that_fails_stops_the_shares_as_it_stops_one_process(tmp_path, src, run_it):
    dst = fs(tmp_path / "dst")

    run, error = run_it(src, dst)

    assert run.returncode == 1, run.describe()
    m = re.fullmatch(rb"stopped at step 49 \(printing the progress line\) after (\d+) of %d pairs: standard output "
                     rb"could not be written: IOError: %s; (\d+) pairs are recorded in %s"
                     % (PAIRS, error, re.escape(os.path.join(dst, b"rename.txt"))), run.messages[-1])
    assert m and len(run.messages) == 1, run.describe()
    # How far the shares got before the stop reached them is the machine's
    # speed: all of them at times.
    assert int(m.group(1)) == int(m.group(2)) == recorded(dst) <= PAIRS, run.describe()
    assert not [e for e in os.listdir(dst) if e.startswith(b".marlstone-resume-")]
    finished_by_one_resume(src, dst)


# Each share is held where the case says until its launcher asks the shares
# to stop (or a minute has passed), saying so by a file named by its pid:
# as its job is about to start (a share forked from the launcher, told to
# go; one started afresh, as its module runs) or as it makes its stage.
HELD_SHARE = r'''
import os, sys, time
def _hold():
    says, folder = os.environ["MARLSTONE_TEST_HELD"], os.environ["MARLSTONE_TEST_STAGE"]
    open(os.path.join(says, str(os.getpid())), "wb").close()
    deadline = time.time() + 60
    while not os.path.exists(os.path.join(folder, "stop")) and time.time() < deadline:
        time.sleep(0.01)
def _held(module, name):
    real = getattr(module, name)
    def held(*args, **kwargs):
        _hold()
        return real(*args, **kwargs)
    setattr(module, name, held)
if os.environ["MARLSTONE_TEST_HOLD_WHERE"] == "start":
    import runpy
    _run = runpy._run_module_as_main
    def _run_as_main(name, *rest):
        if name == "%s":
            _hold()
        return _run(name, *rest)
    runpy._run_module_as_main = _run_as_main
    import marlstone_copy.run.share_process as _share_process
    _held(_share_process, "run_share")
else:
    import marlstone_copy.run.staging as _staging
    _held(_staging, "make")
    _held(_staging, "make_destination")
''' % SHARE_MODULE


def shares_held(tmp_path, dst, where):
    held = tmp_path / "held"
    held.mkdir()
    return held, with_site(tmp_path, HELD_SHARE, {"MARLSTONE_TEST_HELD": str(held), "MARLSTONE_TEST_HOLD_WHERE": where,
                                                   "MARLSTONE_TEST_STAGE": os.fsdecode(os.path.join(
                                                       dst, b".marlstone-resume-"))})


# (case, where the shares are when the signal comes, the signal, its name in the summary)
GROUP = [(where + "-" + name, where, signum, what)
         for where in ("start", "stage")
         for name, signum, what in (("SIGHUP", signal.SIGHUP, b"SIGHUP"), ("SIGINT", signal.SIGINT, b"KeyboardInterrupt"),
                                    ("SIGTERM", signal.SIGTERM, b"SIGTERM"))]


@pytest.mark.parametrize("where,signum,what", table_params(GROUP))
def test_a_signal_to_the_whole_group_gives_one_summary_and_no_share_traceback(tmp_path, src, where, signum, what):
    harness.needs("posix signals")
    dst = fs(tmp_path / "dst")
    held, env = shares_held(tmp_path, dst, where)
    env["PYTHONPATH"] += os.pathsep + harness.HOST.module_dir
    # The launcher leads a process group of its own, with its shares in it.
    proc = start_launcher(["--jobs", "3", src, dst], command=["setsid"] + launcher(), env=env)
    wait_until(lambda: len(os.listdir(str(held))) == 3, "the three shares held", proc)
    os.killpg(proc.pid, signum)
    run = finish(proc)

    assert run.returncode == 128 + signum, run.describe()
    assert b"Traceback" not in run.stderr, run.describe()
    assert len(run.messages) == 1 and re.fullmatch(
        rb"stopped (at step \d+ \(.+\) )?after 0 of %d pairs: %s; 0 pairs are recorded in %s"
        % (PAIRS, what, re.escape(os.path.join(dst, b"rename.txt"))), run.messages[0]), run.describe()
    finished_by_one_resume(src, dst)
