"""The cost of the durable finish: how much longer a run of marlstone-copy
takes to say it is done when everything it wrote is on disk first, on a
loop-mounted ext4 image (default options) whose image file stands on the
disk under WORK.  Not a test: it prints figures, and passes or fails
nothing.

    sudo python3 bench/durable_finish_cost.py [--sizes 10000,100000] [--runs 5]
        [--module-dir build/py/release] [--work build/durable-finish-cost] [--keep-data]

Three ways of running the same copy are timed, each as a whole process
(wall clock), from its start to its exit:

- durable: the launcher as staged in --module-dir, whose run syncs DST's
  file system (and fsyncs its lists and folders) before its closing line
  (durable_finish.finish_durably, called from command.after_the_end);
- not durable: the same launcher from a scratch copy of that folder in
  WORK with that one call removed from command.py (the launcher has no
  switch for it): the run says done with its writes still in memory;
- not durable, then sync: that run and then `sync -f DST`, timed together:
  what a careful user does without the durable finish.

Each size's source (bench/datasets.py: a small annotation and a 20 KiB
image a pair) is made once and read once before the timed runs, so that
every run reads it from memory.  Each round runs every way once, in an
order that rotates from round to round, so that a drift of the machine
spreads over all of them; before each run the last one's DST is removed
and the image's file system synced, untimed, so no run pays for another's
writes.  Prints, per size, each way's median, least and most seconds over
the runs, and the durable finish's cost against the run without it.
"""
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

import datasets  # noqa: E402  (bench/, beside this file)
from mounts import Mounts  # noqa: E402

PYTHON = "/usr/bin/python2.7"
# The one call that makes a run's finish durable, as command.py makes it.
DURABLE_CALL = "        finish_durably(self.options.dst, self.options.prefix, split_lists_of(self.options.dst))\n"
WAYS = ("durable", "not durable", "not durable, then sync")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="10000,100000", help="pairs, comma-separated (default %(default)s)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each way per size (default %(default)s)")
    parser.add_argument("--module-dir", default=os.path.join(REPO, "build", "py", "release"),
                        help="the staged module and launcher (default build/py/release)")
    parser.add_argument("--work", default=os.path.join(REPO, "build", "durable-finish-cost"),
                        help="where the sources, the image and the scratch launcher go (default %(default)s)")
    parser.add_argument("--keep-data", action="store_true", help="keep the sources for another run")
    return parser.parse_args()


def not_durable_copy(module_dir, work):
    """A copy of the staged folder whose launcher lacks the durable finish."""
    copy = os.path.join(work, "not-durable")
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(module_dir, copy)
    command = os.path.join(copy, "marlstone_copy", "run", "plans.py")
    with open(command) as f:
        source = f.read()
    if source.count(DURABLE_CALL) != 1:
        sys.exit("durable_finish_cost: %s does not call finish_durably as this script knows it: %r"
                 % (command, DURABLE_CALL))
    with open(command, "w") as f:
        f.write(source.replace(DURABLE_CALL, ""))
    return copy


def image_bytes(pairs):
    """Room for a copy of pairs (blocks of 4 KiB: one an annotation, five
    an image) and the inodes that ext4's default ratio gives it."""
    return max(1 << 30, pairs * 40 * 1024)


def run_copy(folder, src, dst):
    """Runs the launcher staged in folder; its wall seconds."""
    env = dict(os.environ, PYTHONPATH=folder, PYTHONDONTWRITEBYTECODE="1")
    started = time.monotonic()
    done = subprocess.run([PYTHON, "-m", "marlstone_copy", src, dst], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - started
    if done.returncode != 0:
        sys.exit("durable_finish_cost: the run failed: %s" % done.stderr.decode(errors="replace"))
    return seconds


def fresh(mount, dst):
    """DST gone and the file system's disk settled, untimed."""
    shutil.rmtree(dst, ignore_errors=True)
    subprocess.run(["sync", "-f", mount], check=True)


def time_size(pairs, runs, folders, work):
    src = datasets.make(os.path.join(work, "src-%d" % pairs), pairs)
    root = os.path.join(work, "image-%d" % pairs)
    os.makedirs(root, exist_ok=True)
    mounts = Mounts(root, cannot=sys.exit)
    times = dict((way, []) for way in WAYS)
    try:
        mount = mounts.image("ext4", image_bytes(pairs), ["mkfs.ext4", "-q", "-F"], "mount", "-o", "loop")
        dst = os.path.join(os.fsdecode(mount), "dst")
        run_copy(folders["not durable"], src, dst)      # reads the source into memory
        for k in range(runs):
            order = WAYS[k % len(WAYS):] + WAYS[:k % len(WAYS)]
            for way in order:
                fresh(mount, dst)
                if way == "not durable, then sync":
                    started = time.monotonic()
                    run_copy(folders["not durable"], src, dst)
                    subprocess.run(["sync", "-f", dst], check=True)
                    seconds = time.monotonic() - started
                else:
                    seconds = run_copy(folders[way], src, dst)
                times[way].append(seconds)
                print("  %d pairs, round %d: %s %.2f s" % (pairs, k + 1, way, seconds), flush=True)
        fresh(mount, dst)
    finally:
        mounts.unmount_all()
        shutil.rmtree(root)
    return times, src


def report(pairs, times):
    print("\n%d pairs, %d runs each (seconds, wall clock)\n" % (pairs, len(times[WAYS[0]])))
    print("| way | median | least | most |")
    print("|---|---|---|---|")
    for way in WAYS:
        t = times[way]
        print("| %s | %.2f | %.2f | %.2f |" % (way, statistics.median(t), min(t), max(t)))
    base = statistics.median(times["not durable"])
    for way in ("durable", "not durable, then sync"):
        extra = statistics.median(times[way]) - base
        print("%s: %+.2f s on the median (%+.1f %%) against not durable" % (way, extra, 100.0 * extra / base))


def main():
    args = parse_args()
    if os.geteuid() != 0:
        sys.exit("durable_finish_cost: needs root (a loop-mounted image)")
    os.makedirs(args.work, exist_ok=True)
    module_dir = os.path.abspath(args.module_dir)
    folders = {"durable": module_dir, "not durable": not_durable_copy(module_dir, args.work)}
    results = []
    for pairs in [int(s) for s in args.sizes.split(",")]:
        times, src = time_size(pairs, args.runs, folders, args.work)
        results.append((pairs, times))
        if not args.keep_data:
            shutil.rmtree(src)
    shutil.rmtree(folders["not durable"])
    for pairs, times in results:
        report(pairs, times)


if __name__ == "__main__":
    main()
