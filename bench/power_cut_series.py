"""The power-cut series on a device the run nearly fills: runs of
marlstone-copy with one process and with eight (--jobs 8) into an ext4
image whose free space is filled until what is left is the room the run's
own check asks for (its --dry-run's "bytes needed") and a few percent
more; each run is cut once at a random moment while it copies.  Each
snapshot is repaired as a restart would (e2fsck -fy), the journal's boot
made another's, then mended by one --resume with the run's --jobs, and
passes when the resume ends done, DST holds every pair whole once and
--verify passes; a resume refused for room ("too little free space", "too
few free inodes") is counted on its own.  Not a test: it prints figures.

    sudo python3 bench/power_cut_series.py [--snapshots 24] [--jobs 1,8] [--pairs 3000]
        [--slack 0.03] [--seed 1] [--module-dir build/py/release] [--work build/power-cut-series]

The snapshots are taken as bench/power_cut_survey.py and the end-to-end
suite take them (tests/e2e/support/power_cuts.py); the findings of each
snapshot are the survey's (examine()), written to WORK/results.json."""
import argparse
import collections
import json
import os
import shutil
import subprocess
import sys
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH_DIR)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e", "support"))

import power_cut_survey as survey  # noqa: E402

ROOM_REFUSALS = (b"too little free space", b"too few free inodes")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--snapshots", type=int, default=24, help="snapshots per count of processes")
    parser.add_argument("--jobs", default="1,8", help="the counts of processes, comma-separated")
    parser.add_argument("--pairs", type=int, default=3000)
    parser.add_argument("--slack", type=float, default=0.03,
                        help="the free space left beyond the room the check asks for, as a share of it")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--module-dir", default=os.path.join(REPO, "build", "py", "release"))
    parser.add_argument("--work", default=os.path.join(REPO, "build", "power-cut-series"))
    parser.add_argument("--show", metavar="RESULTS", help="only print the table of a results.json")
    return parser.parse_args()


def needed(tools, src, dst, jobs):
    """The bytes the run's check asks for on DST's device."""
    done = tools.launcher_run.run_launcher(["--dry-run", "--report", "-", "--jobs", str(jobs), src, dst])
    report = json.loads(done.stdout.decode())
    assert done.returncode == 0, done.describe()
    return max(room["needed"] for room in report["dry_run"]["room"])


def nearly_full(tools, disk, src, jobs, slack):
    """Fills DST's device until it has the room the run asks for and slack
    more; returns (bytes needed, bytes left free)."""
    dst = os.path.join(disk.mount, b"dst")
    need = needed(tools, src, dst, jobs)
    vfs = os.statvfs(disk.mount)
    free = vfs.f_bavail * vfs.f_frsize
    want = int(need * (1 + slack))
    if free < want:
        raise RuntimeError("the image is too small: %d free, %d wanted" % (free, want))
    filler = os.path.join(disk.mount, b"filler")
    with open(filler, "wb") as f:
        f.truncate(0)
        left = free - want
        block = b"\xaa" * (1 << 20)
        while left > 0:
            left -= f.write(block[:min(left, len(block))])
        f.flush()
        os.fsync(f.fileno())
    vfs = os.statvfs(disk.mount)
    return need, vfs.f_bavail * vfs.f_frsize


def cut_once(tools, root, fs, src, pairs, jobs, slack, at):
    """One run into a nearly full image, cut at `at` seconds after its
    start (while it runs); (mounts, [(snapshot, facts)], {new: old})."""
    os.makedirs(root)
    mounts = tools.Mounts(root, cannot=survey.cannot)
    proc = None
    try:
        disk = tools.power_cuts.CutDisk(mounts, fs.name, size=pairs * 40 * 1024 + 48 * 1024 * 1024)
        need, free = nearly_full(tools, disk, src, jobs, slack)
        dst = os.path.join(disk.mount, b"dst")
        proc = tools.launcher_run.start_launcher(["--quiet", "--jobs", str(jobs), src, dst], stdout=subprocess.DEVNULL)
        started = time.monotonic()
        while time.monotonic() < started + at and proc.poll() is None:
            time.sleep(0.002)
        facts = {"jobs": jobs, "needed": need, "free": free, "s after start": round(time.monotonic() - started, 3),
                 "during the run": proc.poll() is None}
        cuts = [(disk.snapshot(), facts)]
        run = tools.launcher_run.finish(proc)
        proc = None
        if run.returncode != 0:
            raise RuntimeError("the run itself failed: " + run.describe())
        names = survey.records_in(survey.read(os.path.join(dst, b"rename.txt")), tools.power_cuts)
        disk.close()
        return mounts, cuts, names
    except BaseException:
        if proc is not None:
            proc.kill()
            proc.wait()
        mounts.unmount_all()
        raise


def resumed_as_the_run(tools, jobs):
    """The survey's examine(), its --resume given the run's --jobs."""
    real = tools.launcher_run.run_launcher

    def run_launcher(args, **kw):
        if args[:1] == ["--resume"]:
            args = ["--resume", "--jobs", str(jobs)] + args[1:]
            done = real(args, **kw)
            resumed.append(done)
            return done
        return real(args, **kw)
    resumed = []
    return run_launcher, resumed


def series(tools, args, src, jobs, rng):
    fs = tools.power_cuts.FILE_SYSTEMS["ext4"]
    work = os.path.join(os.fsencode(args.work), b"jobs%d" % jobs)
    seconds = None
    found = []
    while len(found) < args.snapshots:
        root = os.path.join(work, b"run%d" % len(found))
        if seconds is None:
            # The first run is cut late, and times a whole run for the rest.
            mounts, cuts, names = cut_once(tools, root, fs, src, args.pairs, jobs, args.slack, 3600)
            seconds = cuts[0][1]["s after start"]
            mounts.unmount_all()
            shutil.rmtree(root)
            print("jobs %d: a run of %d pairs on the nearly full device takes %.2f s" % (jobs, args.pairs, seconds),
                  flush=True)
            continue
        mounts, cuts, names = cut_once(tools, root, fs, src, args.pairs, jobs, args.slack,
                                       rng.uniform(0.05, 0.95) * seconds)
        try:
            for snapshot, cut in cuts:
                original = tools.launcher_run.run_launcher
                tools.launcher_run.run_launcher, resumed = resumed_as_the_run(tools, jobs)
                try:
                    facts = survey.examine(tools, mounts, fs, snapshot, src, names, cut)
                finally:
                    tools.launcher_run.run_launcher = original
                facts["refused for room"] = any(r in m for r in ROOM_REFUSALS for done in resumed for m in done.messages)
                found.append(facts)
                print("  jobs %d, cut at %.2f s of %.2f (%d needed, %d free): %s" % (
                    jobs, cut["s after start"], seconds, cut["needed"], cut["free"], survey.brief(facts)), flush=True)
        finally:
            mounts.unmount_all()
            shutil.rmtree(root)
    return found


def table(results):
    rows = [("processes", "snapshots", "cut while copying", "with broken files", "broken files",
             "records naming them", "refused for room", "mended by one --resume, --verify passing")]
    for jobs, found in sorted(results.items(), key=lambda kv: int(kv[0])):
        kinds = collections.Counter()
        for facts in found:
            kinds.update(facts["broken"])
        rows.append((jobs, len(found), sum(f["during the run"] for f in found), sum(bool(f["broken"]) for f in found),
                     sum(kinds.values()), sum(f["records naming broken files"] for f in found),
                     sum(f["refused for room"] for f in found),
                     "%d of %d" % (sum(f["mended"] for f in found), len(found))))
    lines = ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    lines.insert(1, "|" + "---|" * len(rows[0]))
    return "\n".join(lines)


def main():
    args = parse_args()
    tools = survey.series_tools(args, "power_cut_series", table)
    if tools is None:
        return
    src, rng = survey.series_source(args)
    results = {}
    for jobs in [int(j) for j in args.jobs.split(",")]:
        results[str(jobs)] = series(tools, args, src, jobs, rng)
    survey.series_done(args, src, results, table)


if __name__ == "__main__":
    main()
