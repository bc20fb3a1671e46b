"""Where a launcher run spends its time, phase by phase, in the launcher and
in each of its shares: the run is started with the phase probe
(bench/phase_probe/sitecustomize.py) on its PYTHONPATH, which times the
launcher's functions in every process without a change to the launcher;
then the phases are read off the processes' events, the median of
--runs runs (the commands taking turns), in seconds of wall time. With
--census, the probe also counts what the launcher's heap holds after its
check, its fold and its syncfs (objects by type and the strings they
hold), and its resident size at each phase's end. Not a test: it prints
figures.

    python3 bench/phases.py [--pairs 20000,100000] [--storages memory,ext4] [--commands default,jobs-8]
                            [--runs 3] [--census] [--kind files|empty]
"""
import argparse
import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import commands
import datasets
import storages
from figures import grouped, table

PROBE = os.path.join(commands.BENCH_DIR, "phase_probe")


def run_probed(name, src, dst, env, out):
    """(start, end, {pid: the probe's record}) of one run of name."""
    for old in glob.glob(os.path.join(out, "*.json")):
        os.unlink(old)
    start = time.time()
    done = subprocess.run(commands.argv(name, src, dst), env=dict(env, MARLSTONE_PHASES=out),
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    end = time.time()
    if done.returncode != 0:
        sys.exit("%s failed:\n%s" % (name, done.stderr.decode(errors="replace")[-2000:]))
    records = {}
    for path in glob.glob(os.path.join(out, "*.json")):
        with open(path) as f:
            record = json.load(f)
        records[record["pid"]] = record
    return start, end, records


def first(events, label):
    return next((e for e in events if e["label"] == label), None)


def summed(events, label):
    found = [e for e in events if e["label"] == label]
    return sum(e["end"] - e["start"] for e in found), len(found)


def within(events, label, outer):
    """The seconds of the events of label inside the event outer."""
    return sum(e["end"] - e["start"] for e in events
               if e["label"] == label and e["start"] >= outer["start"] and e["end"] <= outer["end"])


def span(event):
    return event["end"] - event["start"] if event else 0.0


def launcher_phases(start, end, launcher):
    """[(phase, seconds)] of the launcher's process, in the order they
    come; a phase's parts follow it, indented."""
    ev = launcher["events"]
    main, check, copy = first(ev, "main"), first(ev, "check"), first(ev, "copy")
    phases = [("start-up: the interpreter, to site", launcher["site"] - start),
              ("start-up: the launcher's imports", main["start"] - launcher["site"])]
    if check:
        forked = first(ev, "start the shares")
        phases += [("the check", span(check)),
                   ("  the source listed", within(ev, "source listing", check)),
                   ("  the listing split into shares", within(ev, "split", check)),
                   ("  the shares forked", within(ev, "start the shares", check)),
                   ("  the pairs checked by the shares, until the last says", (
                       first(ev, "the shares' check")["end"] - forked["end"]) if forked else 0.0),
                   ("  the pairs checked here", within(ev, "pairs checked here", check)),
                   ("  the destination's", within(ev, "destination check", check))]
    after_check = check["end"] if check else main["start"]
    phases.append(("hold, journal", copy["start"] - after_check))
    shares = first(ev, "shares: all")
    if shares:
        watch, wait, fold = first(ev, "watch the shares"), first(ev, "wait for the shares"), first(ev, "fold")
        phases += [("the copying, in all", span(copy)),
                   ("  DST's folders, the list, the stages' folders; go", watch["start"] - copy["start"]),
                   ("  the shares' jobs, to the last share's end", span(watch)),
                   ("  the shares reaped", span(wait)),
                   ("  the fold", span(fold)),
                   ("    its syncfs", within(ev, "syncfs*", fold))]
    else:
        batches, count = summed(ev, "journal a batch of names*")
        phases += [("the job (one process)", span(first(ev, "job"))),
                   ("  the name journal's batches (each fsynced)", batches),
                   ("  the name journal's batches: how many", count)]
    durable = first(ev, "durable finish")
    settle, closing = first(ev, "settle the journal"), first(ev, "closing line")
    phases += [("between the copying and the durable finish", durable["start"] - copy["end"]),
               ("the durable finish", span(durable)),
               ("  its syncfs", within(ev, "syncfs*", durable)),
               ("settling the journal", span(settle)),
               ("the closing line", span(closing)),
               ("  counting the bytes", within(ev, "count the bytes*", closing)),
               ("after the closing line, to the exit", end - closing["end"])]
    return phases


def share_phases(launcher, shares):
    """[(phase, [seconds, one a share])] of the shares' processes (forked
    from the launcher: each one's events from its fork)."""
    rows = {}
    for share in sorted(shares, key=lambda r: r["pid"]):
        ev = share["events"]
        run, job = first(ev, "a share's run"), first(ev, "job")
        checked = [e for e in ev if e["label"] == "check entries*"]
        check_end = checked[-1]["end"] if checked else share["site"]
        for phase, seconds in [
                ("its check of its pairs", sum(span(e) for e in checked)),
                ("waiting for the others' checks, the hold and the journal", run["start"] - check_end),
                ("its journal and stage", job["start"] - run["start"]),
                ("  making its stage", span(first(ev, "make the stage"))),
                ("its job", span(job)),
                ("  of which its name journal (batches)", summed(ev, "journal a batch of names*")[0]),
                ("counting its whole records, its report", run["end"] - job["end"]),
                ("to its exit", share["exit"] - run["end"]),
                ("its end, from the launcher's start", share["exit"] - launcher["site"])]:
            rows.setdefault(phase, []).append(seconds)
    return list(rows.items())


def census_lines(launcher, pairs):
    lines = []
    for e in launcher["events"]:
        if e.get("census"):
            held = ", ".join("%s %s (%.1f MiB)" % (name, grouped(count), size / 1048576.0)
                             for name, count, size in e["census"][:8])
            lines.append("- after %s: RSS %.1f MiB (%.0f B a pair); %s" % (
                e["label"].rstrip("*"), e["rss_kib"] / 1024.0, e["rss_kib"] * 1024.0 / pairs, held))
    lines.append("- the launcher's peak (VmHWM): %.1f MiB, %.0f B a pair" % (
        launcher["hwm_kib"] / 1024.0, launcher["hwm_kib"] * 1024.0 / pairs))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pairs", default="20000,100000")
    parser.add_argument("--storages", default="memory,ext4")
    parser.add_argument("--commands", default="default,jobs-8")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--kind", default="files", choices=datasets.KINDS)
    parser.add_argument("--census", action="store_true", help="count the launcher's heap (slows those phases)")
    parser.add_argument("--memory-dir", default="/dev/shm")
    parser.add_argument("--out", default=os.path.join(commands.REPO, "build", "bench-phases"))
    parser.add_argument("--keep-data", action="store_true")
    parser.add_argument("--module-dir", default=os.path.join(commands.REPO, "build", "py", "release"))
    args = parser.parse_args()
    sizes = [int(n) for n in args.pairs.split(",")]
    names = args.commands.split(",")
    env = commands.environment(args.module_dir)
    env["PYTHONPATH"] = PROBE + os.pathsep + args.module_dir
    if args.census:
        env["MARLSTONE_PHASES_CENSUS"] = "1"
    os.makedirs(args.out, exist_ok=True)
    probe_out = tempfile.mkdtemp(prefix="marlstone-phases-", dir=args.memory_dir)
    undo = []
    try:
        for storage in args.storages.split(","):
            need = 2.2 * max(sizes) * (datasets.bytes_per_pair(args.kind) + 1024)
            root, what = storages.STORAGES[storage](args, need, undo)
            print("\n## %s: %s" % (storage, what), flush=True)
            for pairs in sizes:
                if shutil.disk_usage(root).free < 2.2 * pairs * (datasets.bytes_per_pair(args.kind) + 1024):
                    print("\n%d pairs left out: too little room in %s" % (pairs, root))
                    continue
                src = datasets.make(os.path.join(root, "src-%d-%s" % (pairs, args.kind)), pairs, args.kind)
                dst = os.path.join(root, "dst")
                runs = {name: [] for name in names}
                for k in range(args.runs):
                    for name in names[k % len(names):] + names[:k % len(names)]:
                        shutil.rmtree(dst, ignore_errors=True)
                        os.makedirs(dst)
                        storages.settle(root, storage)
                        runs[name].append(run_probed(name, src, dst, env, probe_out))
                shutil.rmtree(dst, ignore_errors=True)
                for name in names:
                    report(storage, pairs, name, runs[name], args.census)
                shutil.rmtree(src, ignore_errors=True)
    finally:
        shutil.rmtree(probe_out, ignore_errors=True)
        for step in reversed(undo):
            step()


def report(storage, pairs, name, runs, census):
    walls, phase_runs, share_runs = [], [], []
    for start, end, records in runs:
        launcher = next(r for r in records.values() if r["ppid"] == os.getpid())
        shares = [r for r in records.values() if r["ppid"] == launcher["pid"] and r["events"]]
        walls.append(end - start)
        phase_runs.append(launcher_phases(start, end, launcher))
        if shares:
            share_runs.append(share_phases(launcher, shares))
        missing = launcher["missing"]
    print("\n### %s pairs, %s, %s: %.3f s (median of %d runs)\n"
          % (grouped(pairs), storage, commands.label(name), statistics.median(walls), len(runs)))
    if missing:
        print("(not found in the launcher, so not timed: %s)\n" % ", ".join(missing))
    lines = []
    for k, (phase, _) in enumerate(phase_runs[0]):
        values = [run[k][1] for run in phase_runs]
        if phase.endswith("how many"):
            lines.append([phase, "%d" % statistics.median(values), ""])
            continue
        lines.append([phase, "%.3f" % statistics.median(values), "%.1f %%" % (
            100 * statistics.median(values) / statistics.median(walls))])
    print(table(["launcher's phase", "seconds", "of the run"], "lrr", lines))
    if share_runs:
        lines = []
        for k, (phase, _) in enumerate(share_runs[0]):
            values = [v for run in share_runs for v in run[k][1]]
            lines.append([phase, "%.3f" % statistics.median(values), "%.3f" % min(values), "%.3f" % max(values)])
        print("\nIts shares (%d a run; every share of every run):\n" % len(share_runs[0][0][1]))
        print(table(["share's phase", "median s", "least", "most"], "lrrr", lines))
    if census:
        print("\nThe launcher's memory (the last run):\n")
        print("\n".join(census_lines(launcher, pairs)))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
