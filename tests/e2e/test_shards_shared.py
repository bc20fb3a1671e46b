"""Shards on a cluster, run as its users run them: GNU parallel starts
`marlstone-copy --shard K/N` over ssh on the nodes of the test bed
(support/ssh_nodes.py), four clients of one export through Debian's sshfs
with its default options, each mounting it at the same path; the command
is installed as a user installs it, and named on the line by its full path
or found through `--env PATH`.  The shards are held at one image until all
of them stand there, so that they end together.  Then one rename list names
every pair once, every copy is whole, --verify passes, nothing hidden is
left in DST (read on the export, as the file server holds it), and every
shard whose copy was whole exits 0; rounds of them, some with a shard or
the join killed and then run again, end the same.  The same share started
on two nodes at once runs on one of them alone; a default sshfs mount,
which reads back no absolute link, copies or is refused by the check."""
import os
import random
import shlex
import shutil
import signal
import subprocess
import time
import zlib
from pathlib import Path

import pytest

import harness
import processes
from held_copies import held_copies, held_now, wait_until
from launcher_run import SOURCE
from on_disk import fs, make_dataset
from stress import rounds
from tables import table_params

pytestmark = pytest.mark.nodes

NODES = 4
PAIRS = 1000            # a multiple of 8: every split into 4 or 8 shares is even
# How long one GNU parallel line, a run on a node or a wait for the shards
# may take.
RUN = 600


def image(name):
    return b"\xff\xd8" + name.encode() * (1 + zlib.crc32(name.encode()) % 200)


def share_of(base, shares):
    """The launcher's rule, as its documentation gives it: the CRC-32 of the
    base name, modulo the count of shares, from 0."""
    return (zlib.crc32(base.encode()) & 0xffffffff) % shares


def source(tmp_path, count):
    """A source of count pairs (a multiple of 8) that splits into 4 or 8
    shares of equal size: (its root, its base names)."""
    per_share = count // 8
    buckets = [[] for _ in range(8)]
    k = 0
    while any(len(b) < per_share for b in buckets):
        name = "r%05d" % k
        k += 1
        bucket = buckets[share_of(name, 8)]
        if len(bucket) < per_share:
            bucket.append(name)
    names = sorted(sum(buckets, []))
    return fs(make_dataset(str(tmp_path / "src"), names, jpg=image)), names


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """The marlstone-copy command, installed from the build under test into
    a prefix of its own, as a user installs it."""
    build = Path(harness.HOST.module_dir).parents[1]
    if not (build / "CMakeCache.txt").exists():
        pytest.skip("no build folder to install the command from (%s)" % build)
    prefix = tmp_path_factory.mktemp("prefix")
    done = subprocess.run([os.environ.get("MARLSTONE_CMAKE", "cmake"), "--install", str(build), "--prefix",
                           str(prefix)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=RUN)
    assert done.returncode == 0, done.stdout.decode(errors="replace")
    return str(prefix / "bin" / "marlstone-copy")


def on_export(nodes, path):
    """Where the export holds the path that the nodes mount."""
    return os.path.join(nodes.export, os.path.relpath(os.fsdecode(path), nodes.shared))


# How the line names the command: (case, command, environment, names for
# --env), from the installed command's path and this process's PATH.
FORMS = {
    "full path": lambda command, path: (command, {}, []),
    "--env PATH": lambda command, path: (os.path.basename(command),
                                         {"PATH": os.path.dirname(command) + os.pathsep + path}, ["PATH"]),
}


def parallel_line(nodes, command, shards, src, dst, joblog, env_names=()):
    """GNU parallel's line that runs the shards, as a user writes it, each
    node given shards/NODES jobs at once (`1/node-1,...` for four shards:
    the count of CPUs, so that parallel probes no node for it)."""
    parallel = shutil.which("parallel")
    if parallel is None:
        pytest.skip("GNU parallel is not installed (scripts/setup.sh installs it)")
    slots = shards // len(nodes.names)
    return ([parallel, "--will-cite", "--joblog", str(joblog),
             "--sshlogin", ",".join("%d/%s" % (slots, n) for n in nodes.names)]
            + sum((["--env", name] for name in env_names), [])
            + [command, "--quiet", "--shard", "{}/%d" % shards, os.fsdecode(src), os.fsdecode(dst), ":::"]
            + [str(k) for k in range(1, shards + 1)])


def start_line(nodes, argv, env):
    """Starts a GNU parallel line; its ssh is the test bed's."""
    return harness.start(argv, module_dir=False, env=dict(env, PARALLEL_SSH=nodes.ssh_command, LD_PRELOAD=None))


def held_env(work, release):
    """The environment changes, and the names GNU parallel's --env passes
    on, that hold every shard's first image copy until release stands."""
    env = held_copies(work, "", 1, release)
    return env, sorted(env)


def jobs_of(joblog):
    """{shard K: (its node, its exit code, the signal that ended it)} from
    GNU parallel's --joblog."""
    jobs = {}
    with open(joblog) as f:
        for line in f.read().split("\n")[1:]:
            if line:
                fields = line.split("\t")
                jobs[int(fields[0])] = (fields[1], int(fields[6]), int(fields[7]))
    return jobs


def shard_processes(installed, dst, shards):
    """{shard K: pid here} of the shards of N that run into dst, on any node."""
    found = {}
    for pid in processes.started_with(processes.token()):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                args = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        if len(args) > 4 and args[1] == installed and os.fsdecode(dst) in args and "--shard" in args:
            k, n = args[args.index("--shard") + 1].split("/")
            if int(n) == shards:
                found[int(k)] = pid
    return found


def check_one_list(nodes, src, dst, names):
    """One rename list in DST (read on the export) that names every source
    pair once, in the order of the source listing, a whole copy of each
    under its new name, and nothing else in DST but the run's kept listing
    of its source."""
    where = on_export(nodes, dst)
    assert sorted(os.listdir(where)) == sorted(["Annotations", "JPEGImages", "rename.txt", os.fsdecode(SOURCE)]), \
        os.listdir(where)
    with open(os.path.join(where, "rename.txt"), "rb") as f:
        lines = f.read().split(b"\n")
    assert lines[-1] == b"", lines[-1][:200]
    records = [(old.rstrip(b" ").decode(), new.decode()) for old, new in
               (line.rsplit(b" -> ", 1) for line in lines[:-1])]
    olds = [old for old, _ in records]
    assert sorted(olds) == names, "%d records for %d pairs" % (len(olds), len(names))
    listing = [os.path.splitext(e)[0] for e in os.listdir(os.path.join(src, b"Annotations"))]
    assert olds == [n.decode() for n in listing]
    news = [new for _, new in records]
    assert len(set(news)) == len(news)
    for folder, ext in (("Annotations", ".xml"), ("JPEGImages", ".jpg")):
        assert sorted(os.listdir(os.path.join(where, folder))) == sorted(n + ext for n in news)
    for old, new in records:
        with open(os.path.join(where, "JPEGImages", new + ".jpg"), "rb") as f:
            assert f.read() == image(old), old
        with open(os.path.join(where, "Annotations", new + ".xml"), "rb") as f:
            assert f.read() == b"<annotation><filename>%s.jpg</filename></annotation>\n" % old.encode(), old


def verify_on(nodes, node, installed, src, dst):
    code, out, err = nodes.run(node, "%s --verify %s %s" % (installed, shlex.quote(os.fsdecode(src)),
                                                            shlex.quote(os.fsdecode(dst))), timeout=RUN)
    assert code == 0, err.decode(errors="replace")


def shard_command(installed, k, shards, src, dst, env=None):
    """The shell line that runs shard k of `shards` on a node, with the
    environment changes env."""
    assignments = "".join("%s=%s " % (key, shlex.quote(value)) for key, value in sorted((env or {}).items()))
    return "%s%s --quiet --shard %d/%d %s %s" % (assignments, installed, k, shards, shlex.quote(os.fsdecode(src)),
                                                  shlex.quote(os.fsdecode(dst)))


def run_held_together(nodes, installed, work, form, shards, src, dst):
    """Runs the shards through GNU parallel, each held at its first image
    until all are; returns (parallel's stderr, {shard: (node, exit, signal)})."""
    release = work / "release"
    env, env_names = held_env(work, release)
    command, more_env, more_names = FORMS[form](installed, os.environ["PATH"])
    joblog = work / "joblog"
    proc = start_line(nodes, parallel_line(nodes, command, shards, src, dst, joblog, more_names + env_names),
                      dict(env, **more_env))
    wait_until(lambda: held_now(work) == shards, "every shard held at its first image", proc, timeout=RUN)
    release.touch()
    out, err = harness.finish(proc, timeout=RUN)
    return err, jobs_of(joblog)


# (case, shards, how the line names the command)
TOGETHER = [
    ("4 shards, the command by its full path", 4, "full path"),
    ("8 shards, the command found through --env PATH", 8, "--env PATH"),
]


@pytest.mark.parametrize("shards,form", table_params(TOGETHER))
def test_shards_started_together_on_four_clients_end_in_one_list(shared_nodes, tmp_path, installed, shards, form):
    nodes = shared_nodes(NODES)
    src, names = source(tmp_path, PAIRS)
    dst = os.path.join(nodes.shared, "copy")
    work = tmp_path / "work"
    work.mkdir()

    err, jobs = run_held_together(nodes, installed, work, form, shards, src, dst)

    assert sorted(jobs) == list(range(1, shards + 1)), jobs
    assert {k: job[1:] for k, job in jobs.items()} == {k: (0, 0) for k in jobs}, err.decode(errors="replace")
    assert sorted(set(job[0] for job in jobs.values())) == nodes.names, jobs
    assert b"Traceback" not in err, err.decode(errors="replace")
    check_one_list(nodes, src, dst, names)
    verify_on(nodes, "node-2", installed, src, dst)


KINDS = ("none killed", "a shard killed part-way", "the last shard killed as the others end")


def kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
        return True
    except ProcessLookupError:
        return False


def test_rounds_of_shards_some_killed_and_run_again_end_in_one_list(shared_nodes, tmp_path, installed):
    seed = random.randrange(1 << 30)
    rng = random.Random(seed)
    nodes = shared_nodes(NODES)
    src, names = source(tmp_path, PAIRS)
    plan = [KINDS[r % len(KINDS)] for r in range(rounds(10))]
    rng.shuffle(plan)
    for r, kind in enumerate(plan):
        shards = (4, 8)[r % 2]
        said = "seed %d, round %d of %r (%d shards)" % (seed, r, plan, shards)
        dst = os.path.join(nodes.shared, "copy%d" % r)
        work = tmp_path / ("round%d" % r)
        work.mkdir()
        release = work / "release"
        # A shard to be killed part-way is held, with every other, at an
        # image of its share picked at random; otherwise at the first.
        at = rng.randint(2, PAIRS // shards) if kind == KINDS[1] else 1
        env = held_copies(work, "", at, release)
        joblog = work / "joblog"
        proc = start_line(nodes, parallel_line(nodes, installed, shards, src, dst, joblog, sorted(env)), env)
        wait_until(lambda: held_now(work) == shards, said + ": every shard held", proc, timeout=RUN)
        killed = None
        if kind == KINDS[1]:
            killed = rng.randint(1, shards)
            assert kill(shard_processes(installed, dst, shards)[killed]), said
        release.touch()
        if kind == KINDS[2]:
            deadline = time.monotonic() + RUN
            while len(shard_processes(installed, dst, shards)) > 1 and proc.poll() is None:
                assert time.monotonic() < deadline, said + ": the shards did not end within %d s" % RUN
                time.sleep(0.01)
            last = shard_processes(installed, dst, shards)
            if last and kill(list(last.values())[0]):
                killed = list(last)[0]
        out, err = harness.finish(proc, timeout=RUN)
        jobs = jobs_of(joblog)
        said += ", shard %s killed: %s" % (killed, err.decode(errors="replace")[-3000:])

        assert sorted(jobs) == list(range(1, shards + 1)), said
        for k, (node, code, signum) in jobs.items():
            if k != killed:
                assert (code, signum) == (0, 0), "shard %d on %s: %s" % (k, node, said)
        if killed is not None:
            node = jobs[killed][0]
            code, out, err = nodes.run(node, shard_command(installed, killed, shards, src, dst), timeout=RUN)
            assert code == 0, "%s; run again on %s: %s" % (said, node, err.decode(errors="replace"))
            if any(e.startswith(".marlstone-") and e != os.fsdecode(SOURCE) for e in os.listdir(on_export(nodes, dst))):
                code, out, err = nodes.run(node, "%s --join-shards %s %s" % (
                    installed, shlex.quote(os.fsdecode(src)), shlex.quote(dst)), timeout=RUN)
                assert code == 0, "%s; --join-shards on %s: %s" % (said, node, err.decode(errors="replace"))
        check_one_list(nodes, src, dst, names)
        verify_on(nodes, nodes.names[r % NODES], installed, src, dst)


def test_the_same_share_started_on_two_clients_at_once_runs_on_one(shared_nodes, tmp_path, installed):
    nodes = shared_nodes(2)
    src, names = source(tmp_path, 400)
    share = sorted(n for n in names if share_of(n, 2) == 0)
    for t in range(rounds(10)):
        dst = os.path.join(nodes.shared, "copy%d" % t)
        work = tmp_path / ("try%d" % t)
        work.mkdir()
        release = work / "release"
        # The share's run is held at its first image until the other has
        # ended: a second run that copied at all is held there too.
        env = held_copies(work, "", 1, release)
        started = {node: nodes.start(node, shard_command(installed, 1, 2, src, dst, env)) for node in nodes.names}

        def settled():
            ended = sum(proc.poll() is not None for proc in started.values())
            return held_now(work) + ended >= 2
        deadline = time.monotonic() + RUN
        while not settled():
            assert time.monotonic() < deadline, "try %d: neither held nor ended within %d s" % (t, RUN)
            time.sleep(0.01)
        held = held_now(work)
        release.touch()
        ended = {node: (proc,) + harness.finish(proc, timeout=RUN) for node, proc in started.items()}
        said = "try %d: %s" % (t, {node: (proc.returncode, err.decode(errors="replace")[-1500:])
                                   for node, (proc, out, err) in ended.items()})

        assert held == 1, said
        codes = {node: proc.returncode for node, (proc, _, _) in ended.items()}
        assert sorted(codes.values()) == [0, 1], said
        ran = [node for node, code in codes.items() if code == 0][0]
        refused = [node for node, code in codes.items() if code == 1][0]
        message = ended[refused][2]
        assert ran.encode() in message and b"--take-over-shard" in message, said
        assert b"Traceback" not in message, said
        copied = os.listdir(os.path.join(on_export(nodes, dst), "Annotations"))
        assert len(copied) == len(share), said


# (case, the run's options)
ON_DEFAULT_MOUNT = [
    ("one process", []),
    ("two processes", ["--jobs", "2"]),
    ("one shard of one", ["--shard", "1/1"]),
]


@pytest.mark.parametrize("options", table_params(ON_DEFAULT_MOUNT))
def test_a_default_sshfs_mount_copies_or_the_check_refuses_it(shared_nodes, tmp_path, installed, options):
    nodes = shared_nodes(1)
    src, names = source(tmp_path, 80)
    dst = os.path.join(nodes.shared, "copy")

    code, out, err = nodes.run("node-1", "%s --quiet %s %s %s" % (
        installed, " ".join(options), shlex.quote(os.fsdecode(src)), shlex.quote(dst)), timeout=RUN)

    message = err.decode(errors="replace")
    assert code in (0, 1), message
    assert "Traceback" not in message
    if code == 0:
        check_one_list(nodes, src, dst, names)
        verify_on(nodes, "node-1", installed, src, dst)
    else:
        # The check refused, naming the mount and its links: nothing was made.
        assert not os.path.exists(on_export(nodes, dst)), message
        assert dst in message and "link" in message and "step" not in message, message
