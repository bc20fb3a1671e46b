"""--jobs N and --shard K/N: a run of N processes gives what one process
gives, in the same one rename list in the order of the source listing; a
failing share stops the others, a stopped launcher stops them all, kills at
random moments (the join of the records among them) are mended by one
--resume; names drawn at once by many processes never make one overwrite
another's copy; and four shards run through GNU parallel give one
destination that --verify passes."""
import os
import random
import re
import shutil
import signal
import subprocess
import time
import warnings
import zlib

import pytest

import harness
from harness import host_listdir, host_platform
from held_copies import held_copies, held_now, wait_until, with_site
from launcher_run import CLOSING, SOURCE, closing_of, finish, run_launcher, start_launcher, wait_for_lines
from nothing_lost import eol
from on_disk import fs, make_dataset, tree
from stress import rounds
from tables import table_params

# How a share's process is started afresh: `python -m SHARE_MODULE`, whose
# file SHARE_FILE its sys.argv[0] names (as a forked share's names it too);
# a forked one keeps its launcher's command line, `python -m LAUNCHER_MODULE`.
SHARE_MODULE = "marlstone_copy.run.share_process"
SHARE_FILE = "share_process.py"
LAUNCHER_MODULE = b"marlstone_copy"
PROGRESS = re.compile(rb"marlstone-copy: (\d+)/(\d+) pairs, \d+ pairs/s(, .+ left)?")


def image(name):
    return b"\xff\xd8" + name.encode() * (1 + zlib.crc32(name.encode()) % 400)


def source_of(tmp_path, count, folder="src"):
    names = ["r%05d" % k for k in range(count)]
    src = fs(make_dataset(str(tmp_path / folder), names, jpg=image))
    main = os.path.join(src, b"ImageSets", b"Main")
    os.makedirs(main)
    with open(os.path.join(main, b"train.txt"), "wb") as f:
        f.write(b"".join(n.encode() + b"\n" for n in names[::3]))
    return src, names


def records_of(dst, prefix=b""):
    """[(old, new)] of the list, each line a whole record."""
    with open(os.path.join(dst, prefix + b"rename.txt"), "rb") as f:
        data = f.read()
    assert data.endswith(eol()) or not data, data[-80:]
    return [(old.rstrip(b" "), new) for old, new in (line.rsplit(b" -> ", 1) for line in data.split(eol())[:-1])]


def listing_order(src):
    return [os.path.splitext(e)[0] for e in host_listdir(os.path.join(src, b"Annotations"))]


def check_one_whole_copy_per_pair(src, dst, prefix=b"", rewritten=False, in_order=True):
    """One record per source pair, in the order of the source listing (or
    any, for a run resumed after a stop: the resume's records follow the
    stopped run's), each copy whole (an annotation rewritten for its new
    name where asked), and nothing else in DST but its list, its folders
    and split lists."""
    records = records_of(dst, prefix)
    olds = [old for old, _ in records]
    assert olds == listing_order(src) if in_order else sorted(olds) == sorted(listing_order(src))
    news = [new for _, new in records]
    assert len(set(news)) == len(news)
    for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")):
        assert sorted(os.listdir(os.path.join(dst, folder))) == sorted(n + ext for n in news)
    for old, new in records:
        with open(os.path.join(dst, b"JPEGImages", new + b".jpg"), "rb") as f:
            assert f.read() == image(old.decode()), old
        with open(os.path.join(dst, b"Annotations", new + b".xml"), "rb") as f:
            name = new if rewritten else old
            assert f.read() == b"<annotation><filename>" + name + b".jpg</filename></annotation>\n", old
    assert not [e for e in os.listdir(dst) if e.startswith(b".marlstone-") and e != SOURCE + prefix], os.listdir(dst)
    return records


def share_of(base, shares):
    """The launcher's rule, as its documentation gives it."""
    return (zlib.crc32(base) & 0xffffffff) % shares


# (case, --jobs, more options)
SAME_AS_ONE = [
    ("two processes", "2", []),
    ("four, with the passes", "4", ["--update-annotations", "--carry-splits"]),
    ("eight, with a prefix", "8", ["--prefix", "p_"]),
    ("one per CPU, quiet", "auto", ["--quiet"]),
]


@pytest.mark.parametrize("jobs,extra", table_params(SAME_AS_ONE))
def test_a_run_with_jobs_gives_what_one_process_gives(tmp_path, jobs, extra):
    src, names = source_of(tmp_path, 600)
    prefix = extra[extra.index("--prefix") + 1].encode() if "--prefix" in extra else b""
    one_dst, many_dst = fs(tmp_path / "one"), fs(tmp_path / "many")
    one = run_launcher(extra + [src, one_dst])
    many = run_launcher(["--jobs", jobs] + extra + [src, many_dst])

    assert one.returncode == 0 and many.returncode == 0, many.describe()
    rewritten = "--update-annotations" in extra
    records = check_one_whole_copy_per_pair(src, many_dst, prefix, rewritten)
    assert [o for o, _ in records] == [o for o, _ in records_of(one_dst, prefix)]
    assert closing_of(many)[:2] == closing_of(one)[:2] == (600, closing_of(one)[1]), many.describe()
    assert closing_of(many)[2] == os.path.join(many_dst, prefix + b"rename.txt")
    if "--carry-splits" in extra:
        with open(os.path.join(many_dst, b"ImageSets", b"Main", b"train.txt"), "rb") as f:
            assert sorted(f.read().split()) == sorted(dict(records)[n.encode()] for n in names[::3])
    lines = many.stdout.split(b"\n")[:-1]
    if "--quiet" in extra:
        assert lines == [], many.describe()
    else:
        assert lines and all(PROGRESS.fullmatch(line) for line in lines), many.describe()
        assert PROGRESS.fullmatch(lines[-1]).group(1, 2) == (b"600", b"600")
    verified = run_launcher(["--verify"] + (["--prefix", prefix.decode()] if prefix else []) + [src, many_dst])
    assert verified.returncode == 0, verified.describe()


# The file a share that fails leaves in the run's stage, asking the others
# to stop at their next pair.
STOP_FILE = (b".marlstone-resume-", b"stop")


def test_a_failing_share_stops_the_others_at_their_next_pair(tmp_path):
    src, names = source_of(tmp_path, 4000)
    # Every image of one share is missing: it fails at its first pair.
    gone = [n for n in names if share_of(n.encode(), 4) == 2]
    for name in gone:
        os.unlink(os.path.join(src, b"JPEGImages", name.encode() + b".jpg"))
    dst = fs(tmp_path / "dst")
    # The other shares are held at their first image until the failing one
    # has asked them to stop, and it fails once all three are held.
    env = held_copies(tmp_path, SHARE_FILE, 1, os.path.join(dst, *STOP_FILE), fail_after=3)

    run = run_launcher(["--no-check", "--jobs", "4", src, dst], env=env)

    assert run.returncode == 1, run.describe()
    m = re.fullmatch(rb"stopped at step 46 \(copying the image or publishing the pair\) after (\d+) of 4000 pairs: "
                     rb"IOError: \[Errno 2\] No such file or directory: '%s/JPEGImages/(r\d+)\.jpg'; "
                     rb"(\d+) pairs are recorded in %s" % (re.escape(harness.host_join(os.fsdecode(src)).encode()),
                                                           re.escape(os.path.join(dst, b"rename.txt"))),
                     run.messages[-1])
    assert m, run.describe()
    records = records_of(dst)
    assert int(m.group(1)) == int(m.group(3)) == len(records)
    assert m.group(2).decode() in gone
    # Each of the other three shares ended the pair it was at, and no more.
    firsts = [next(n for n in listing_order(src) if share_of(n, 4) == k) for k in (0, 1, 3)]
    assert sorted(old for old, _ in records) == sorted(firsts), records
    # With the images back, one resume copies the rest.
    for name in gone:
        with open(os.path.join(src, b"JPEGImages", name.encode() + b".jpg"), "wb") as f:
            f.write(image(name))
    resumed = run_launcher(["--resume", "--jobs", "4", src, dst])
    assert resumed.returncode == 0, resumed.describe()
    check_one_whole_copy_per_pair(src, dst, in_order=False)


def share_processes(dst, launcher=None):
    """The share processes of this machine working on dst: started afresh
    (`-m SHARE_MODULE`), or forked from a launcher, whose command line they
    keep (the launcher's own pid aside)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if dst in args and (SHARE_MODULE.encode() in args or LAUNCHER_MODULE in args) and int(pid) != launcher:
            found.append(int(pid))
    return found


@pytest.mark.parametrize("signum,code,what", table_params([
    ("interrupt", signal.SIGINT, 130, b"KeyboardInterrupt"),
    ("terminate", signal.SIGTERM, 143, b"SIGTERM"),
]))
def test_a_stopped_launcher_stops_every_share(tmp_path, signum, code, what):
    harness.needs("posix signals")
    src, _ = source_of(tmp_path, 6000)
    dst = fs(tmp_path / "dst")
    # Each share is held at its second image, one pair copied, until the
    # launcher has taken the signal and asked them to stop.
    stop_file = os.path.join(dst, *STOP_FILE)
    env = held_copies(tmp_path, SHARE_FILE, 2, stop_file)
    proc = start_launcher(["--jobs", "4", src, dst], env=env)
    wait_until(lambda: held_now(tmp_path) == 4, "the four shares held", proc)
    proc.send_signal(signum)
    run = finish(proc)

    assert run.returncode == code, run.describe()
    m = re.fullmatch(rb"stopped at step \d+ \(.+\) after (\d+) of 6000 pairs: %s; "
                     rb"(\d+) pairs? (?:is|are) recorded in %s"
                     % (what, re.escape(os.path.join(dst, b"rename.txt"))), run.messages[-1])
    assert m and m.group(1) == m.group(2) == str(len(records_of(dst))).encode(), run.describe()
    # Each share ended the pair it was held at, and no more.
    assert len(records_of(dst)) == 8, run.describe()
    assert share_processes(dst) == []
    assert run_launcher(["--resume", src, dst]).returncode == 0
    check_one_whole_copy_per_pair(src, dst, in_order=False)


# A share that stops itself before its first instruction of its own, as a
# share that its host never started: it holds its launcher's stderr for good.
# Where the host forks (POSIX, the hosts with these signals), each share
# stops as the fork returns in it: the launcher's forks by SHARE_FORK alone,
# not those of a subprocess the host starts.
SHARE_FORK = "fork_child"
NEVER_STARTS = r'''
import os, signal, sys
_fork = os.fork
def _stopped_fork():
    pid = _fork()
    if pid == 0 and sys._getframe(1).f_code.co_name == "%s":
        os.kill(os.getpid(), signal.SIGSTOP)
    return pid
os.fork = _stopped_fork
''' % SHARE_FORK


def stopped_processes(pids):
    return [pid for pid in pids if open("/proc/%d/stat" % pid, "rb").read().rsplit(b")", 1)[1].split()[0] == b"T"]


def test_a_share_that_never_starts_ends_the_wait_on_its_launcher_naming_it(tmp_path):
    harness.needs("posix signals")
    src, _ = source_of(tmp_path, 40)
    dst = fs(tmp_path / "dst")
    proc = start_launcher(["--jobs", "2", src, dst], env=with_site(tmp_path, NEVER_STARTS))
    deadline = time.monotonic() + 60
    while len(stopped_processes(share_processes(dst, proc.pid))) < 2:
        assert time.monotonic() < deadline and proc.poll() is None, "the shares never stood stopped"
        time.sleep(0.01)
    shares = share_processes(dst, proc.pid)
    proc.kill()

    with pytest.raises(harness.ChildTimeout) as ended:
        finish(proc, timeout=5)

    for pid in shares:
        assert "pid %d (" % pid in str(ended.value), str(ended.value)
    assert sorted(p.pid for p in ended.value.processes) == sorted(shares)
    assert all(os.fsdecode(dst) in p.args for p in ended.value.processes)
    assert share_processes(dst) == []


def recorded_now(dst):
    try:
        with open(os.path.join(dst, b"rename.txt"), "rb") as f:
            return f.read().count(b"\n")
    except FileNotFoundError:
        return 0


# How long a killed launcher's shares may take to see it gone and end.
SHARES_END = 120


def killed_at_random(args, rng, longest, dst, count):
    """Starts the launcher and kills it with SIGKILL at a random moment of
    the time its work left should take (a whole run takes longest), or, one
    time in three, just after its shares ended, while their records are
    folded into the list.  Returns its exit code."""
    left = max(count - recorded_now(dst), 0) / float(count)
    proc = start_launcher(args)
    if rng.random() < 1 / 3:
        def all_done(out, err, out_ended):
            last = [m for m in map(PROGRESS.fullmatch, out.split(b"\n")) if m]
            return out_ended or (last and last[-1].group(1) == last[-1].group(2))
        # Its stderr is read meanwhile: a resume's messages may fill a pipe.
        try:
            harness.read_until(proc, b"", all_done, timeout=10 * longest + 30)
        except harness.ChildTimeout:
            pass        # killed where it stands
        time.sleep(rng.uniform(0, 0.05))
    else:
        time.sleep(rng.uniform(0, longest * max(left, 0.2)))
    proc.kill()
    try:
        return finish(proc, timeout=SHARES_END).returncode
    except harness.ChildTimeout as e:
        # A share that wine was still starting when its launcher was
        # killed waits for good before its first instruction, holding the
        # launcher's stderr: the host's fault, not the run's; it was ended.
        if not host_platform().windows or any(p.ran() for p in e.processes):
            raise
        warnings.warn("the Windows host never started a share whose launcher was killed: %s"
                      % "; ".join(map(str, e.processes)))
        return proc.returncode


@pytest.mark.slow
def test_runs_killed_at_random_then_resumed_leave_one_whole_copy_per_pair(tmp_path):
    seed = random.randrange(1 << 30)
    rng = random.Random(seed)
    # Under wine each process takes about a second to start: a smaller
    # dataset keeps the thirty kills' rounds within minutes there.
    count = 1000 if host_platform().windows else 3000
    src, _ = source_of(tmp_path, count)
    src_before = tree(src)
    started = time.monotonic()
    timed = run_launcher(["--jobs", "4", src, fs(tmp_path / "timed")])
    longest = time.monotonic() - started
    assert timed.returncode == 0, timed.describe()
    dst = fs(tmp_path / "dst")

    kills = rounds(30)
    codes = []
    while codes.count(-signal.SIGKILL) < kills and len(codes) < 4 * kills:
        jobs = rng.choice(["1", "3", "4", "8"])
        codes.append(killed_at_random(["--resume", "--jobs", jobs, src, dst], rng, longest, dst, count))
        if codes[-1] == 0:      # it finished before the kill: start anew, to keep killing copies
            shutil.rmtree(dst)
    for _ in range(3):
        done = run_launcher(["--resume", "--jobs", "4", src, dst])
        if done.returncode == 0:
            break
    assert codes.count(-signal.SIGKILL) >= kills, "seed %d, exits %r" % (seed, codes)
    assert done.returncode == 0, "seed %d, exits %r\n%s" % (seed, codes, done.describe())
    check_one_whole_copy_per_pair(src, dst, in_order=False)
    assert tree(src) == src_before, "seed %d: the source changed" % seed
    verified = run_launcher(["--verify", src, dst])
    assert verified.returncode == 0, "seed %d\n%s" % (seed, verified.describe())


# Every process's uuid1 gives names from one small space, so that the
# processes of a run draw each other's names often.
# Each process seeds its draws by its own pid, at its first: a forked one
# too, which would otherwise draw what the process it copies draws.
NARROW_UUIDS = r'''
import os, random, uuid
_space = int(os.environ["MARLSTONE_TEST_NAME_SPACE"])
_draws = {}
def _narrow():
    pid = os.getpid()
    if pid not in _draws:
        _draws[pid] = random.Random(pid ^ int(os.environ.get("MARLSTONE_TEST_SEED", "0")))
    return uuid.UUID(fields=(_draws[pid].randrange(_space), 0, 0x1000, 0x80, 0, 0))
uuid.uuid1 = _narrow
'''


def test_names_that_the_processes_draw_at_once_never_overwrite_a_copy(tmp_path):
    src, _ = source_of(tmp_path, 2000)
    dst = fs(tmp_path / "dst")
    env = with_site(tmp_path, NARROW_UUIDS, {"MARLSTONE_TEST_NAME_SPACE": "2600",
                                             "MARLSTONE_TEST_SEED": str(random.randrange(1 << 20))})

    run = run_launcher(["--jobs", "8", src, dst], env=env)

    assert run.returncode == 0, run.describe()
    records = check_one_whole_copy_per_pair(src, dst)
    assert all(int(new, 16) < 2600 for _, new in records)


def test_four_shards_run_through_gnu_parallel_give_one_destination_that_verify_passes(tmp_path):
    harness.needs("GNU parallel")
    parallel = shutil.which("parallel")
    if parallel is None:
        pytest.skip("GNU parallel is not installed (scripts/setup.sh installs it)")
    src, _ = source_of(tmp_path, 2000)
    dst = fs(tmp_path / "dst")
    command = [harness.HOST.python, "-m", "marlstone_copy", "--quiet"]
    env = harness.host_environment()

    # Shard 2 is stopped part-way first, held at its second image: its run
    # again copies the rest of it.  The hold is given to that run alone: the
    # job's own command line, which the hold reads, names the stage's
    # folders, not the launcher's options.
    held = held_copies(tmp_path, "", 2, tmp_path / "never")
    shard2 = start_launcher(["--shard", "2/4", src, dst], unbuffered=True, env=held)
    assert wait_for_lines(shard2, 1).count(b"\n") == 1
    shard2.kill()
    assert finish(shard2).returncode == -signal.SIGKILL
    ran = subprocess.run([parallel, "--will-cite", "-j4", "--halt", "never"] + command +
                         ["--shard", "{}/4", src, dst, ":::", "1", "2", "3", "4"],
                         env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=600)

    assert ran.returncode == 0, ran.stderr.decode(errors="replace")
    messages = ran.stderr.decode(errors="replace")
    assert messages.count("joined the 4 shards: 2000 records in %s" % os.fsdecode(os.path.join(dst, b"rename.txt"))) == 1, \
        messages
    check_one_whole_copy_per_pair(src, dst)
    verified = run_launcher(["--verify", src, dst])
    assert verified.returncode == 0, verified.describe()


def test_a_join_before_every_shard_is_done_names_those_left(tmp_path):
    src, _ = source_of(tmp_path, 200)
    dst = fs(tmp_path / "dst")
    for k in (1, 3):
        assert run_launcher(["--shard", "%d/4" % k, src, dst]).returncode == 0

    joined = run_launcher(["--join-shards", src, dst])
    other = run_launcher(["--shard", "1/3", src, dst])

    assert joined.returncode == 1, joined.describe()
    assert joined.messages == [b"cannot join the shards of %s: 2 shards not done (2/4, 4/4)"
                               % os.path.join(dst, b".marlstone-resume-")], joined.describe()
    assert other.returncode == 1 and b"split 4 ways, not 3" in other.messages[0], other.describe()
    for k in (2, 4):
        assert run_launcher(["--shard", "%d/4" % k, src, dst]).returncode == 0
    check_one_whole_copy_per_pair(src, dst)
