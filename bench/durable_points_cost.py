"""The cost of the durable points: how much of a run's time the syncs that
mark in its journal how far its copies are on disk take, on a
loop-mounted ext4 image (default options) whose image file stands on the
disk under WORK.  Not a test: it prints figures.

    sudo python3 bench/durable_points_cost.py [--pairs 20000,60000] [--jobs 1,8] [--runs 3]
        [--module-dir build/py/release] [--work build/durable-points-cost]

The points sync in a thread beside the job (run/names.py's
DurablePoints); the job's own thread only journals each one.  Two
measures, each run a whole process from its start to its exit:

- against none: the same runs with the points put off for good (the
  sitecustomize sets their first wait beyond any run), timed wall clock,
  in alternate rounds; the medians are compared: what the points cost the
  run, their syncs' share of the disk among it;
- inside: each process that runs a job (the launcher, or its shares) is
  given a sitecustomize that times what the job's thread spends on the
  points (DurablePoints.now_and_then: a line journaled now and then) and
  counts the points journaled, written when the process ends; their sum
  over the processes, against the sum of the processes' own times, is
  the share of the jobs' time they wait on the points.

Each round's DST is removed and the image synced, untimed, before the next
run; the source (bench/datasets.py: 20 KiB images) is read once first."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH_DIR)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e", "support"))

import datasets  # noqa: E402
from mounts import Mounts  # noqa: E402

PYTHON = "/usr/bin/python2.7"
SITE = r'''
import atexit, os, time
from marlstone_copy.run import names
if os.environ.get("MARLSTONE_BENCH_NO_POINTS"):
    names.FIRST_AFTER = 1e12
_now_and_then = names.DurablePoints.now_and_then
_took = [0.0, 0, time.time()]
def _timed(self, given):
    before, marked = time.time(), self.marked
    _now_and_then(self, given)
    _took[0] += time.time() - before
    _took[1] += self.marked != marked
names.DurablePoints.now_and_then = _timed
def _say():
    with open(os.path.join(os.environ["MARLSTONE_BENCH_SAYS"], str(os.getpid())), "w") as f:
        f.write("%r %d %r\n" % (_took[0], _took[1], time.time() - _took[2]))
atexit.register(_say)
'''


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pairs", default="20000,60000", help="the pairs of each run, comma-separated")
    parser.add_argument("--jobs", default="1,8")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--module-dir", default=os.path.join(REPO, "build", "py", "release"))
    parser.add_argument("--work", default=os.path.join(REPO, "build", "durable-points-cost"))
    return parser.parse_args()


def one_run(args, site, src, dst, jobs, points):
    says = os.path.join(args.work, "says")
    shutil.rmtree(says, ignore_errors=True)
    os.makedirs(says)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([site, os.path.abspath(args.module_dir)]),
               MARLSTONE_BENCH_SAYS=says, PYTHONDONTWRITEBYTECODE="1")
    if not points:
        env["MARLSTONE_BENCH_NO_POINTS"] = "1"
    started = time.time()
    proc = subprocess.Popen([PYTHON, "-m", "marlstone_copy", "--quiet", "--jobs", str(jobs), src, dst], env=env,
                            stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert proc.wait(timeout=3600) == 0
    wall = time.time() - started
    took = count = lived = 0
    # The processes that ran a job: with --jobs, the shares, not their launcher.
    for name in [n for n in os.listdir(says) if jobs == 1 or int(n) != proc.pid]:
        with open(os.path.join(says, name)) as f:
            a, b, c = f.read().split()
        took, count, lived = took + float(a), count + int(b), lived + float(c)
    shutil.rmtree(dst)
    subprocess.run(["sync", "-f", os.path.dirname(dst)], check=True)
    return wall, took, count, lived


def main():
    args = parse_args()
    if os.geteuid() != 0:
        sys.exit("durable_points_cost: needs root (a loop-mounted image)")
    os.makedirs(args.work, exist_ok=True)
    site = os.path.join(args.work, "site")
    os.makedirs(site, exist_ok=True)
    with open(os.path.join(site, "sitecustomize.py"), "w") as f:
        f.write(SITE)
    mounts = Mounts(args.work, cannot=sys.exit)
    sizes = [int(p) for p in args.pairs.split(",")]
    try:
        disk = mounts.image("disk", max(sizes) * 64 * 1024 + (256 << 20), ["mkfs.ext4", "-q", "-F"],
                            "mount", "-o", "loop")
        dst = os.path.join(os.fsdecode(disk), "dst")
        for pairs in sizes:
            src = datasets.make(os.path.join(args.work, "src-%d" % pairs), pairs)
            for folder in ("Annotations", "JPEGImages"):
                for name in os.listdir(os.path.join(src, folder)):
                    with open(os.path.join(src, folder, name), "rb") as f:
                        f.read()
            for jobs in [int(j) for j in args.jobs.split(",")]:
                measure(args, site, src, dst, pairs, jobs)
    finally:
        mounts.unmount_all()


def measure(args, site, src, dst, pairs, jobs):
    rows = {True: [], False: []}
    for _ in range(args.runs):
        for points in (True, False):
            rows[points].append(one_run(args, site, src, dst, jobs, points))
    wall = statistics.median(r[0] for r in rows[True])
    none = statistics.median(r[0] for r in rows[False])
    inside = [r[1] / r[3] for r in rows[True]]
    print("%d pairs, %d process%s: %s durable points a run; in the points %.2f%% of the processes' time "
          "(median; most %.2f%%); %.2f s against %.2f s without points (%+.1f%%)"
          % (pairs, jobs, "" if jobs == 1 else "es", "/".join(str(r[2]) for r in rows[True]),
             100 * statistics.median(inside), 100 * max(inside), wall, none, 100 * (wall - none) / none), flush=True)


if __name__ == "__main__":
    main()
