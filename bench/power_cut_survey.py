"""The power-cut survey: what runs of marlstone-copy leave on the disk of
DST's file system when the power is cut at random moments, on ext4 (default
options), xfs and btrfs, and whether one --resume after the restart mends
it.  Not a test: it prints figures, and passes or fails nothing.

    sudo python3 bench/power_cut_survey.py [--file-systems ext4,xfs,btrfs]
        [--snapshots 20] [--pairs 3000] [--after 8] [--seed 1]
        [--module-dir build/py/release] [--work build/power-cut-survey]
    python3 bench/power_cut_survey.py --show build/power-cut-survey/results.json

It needs root, loop devices, fsfreeze, and each file system's mkfs and
repair tool (scripts/setup.sh installs xfsprogs and btrfs-progs); a file
system that cannot be made is left out with the reason.  The snapshots are
taken as the end-to-end suite takes them (tests/e2e/support/power_cuts.py):
DST is on a loop-mounted image of the file system, whose image file stands
on a loop-mounted ext4 image that is frozen for the instant of the copy,
so each snapshot holds only what had reached the image's disk.

For each file system, runs of --pairs pairs (bench/datasets.py: a small
annotation and a 20 KiB image each) go, one at a time, into a fresh image;
each run is cut twice: once at a random moment while it runs (up to the
length of a first, uncut run) and once at a random moment in the --after
seconds after it ended.  Each snapshot is repaired as a restart would
(mounted once where the file system replays its log at mount, then e2fsck
-fy, xfs_repair or btrfs check --repair) and mounted; then, in order:

- every file under a final name in DST/Annotations and DST/JPEGImages is
  compared with its source (the pair that the run, which went on to its
  end on the live disk, recorded under that name): broken is empty, short
  (a start of its source), zero-filled (its source's size, all NUL), part
  NUL (the source's bytes with NUL runs) or other;
- the records of the snapshot's list that name a broken file are counted,
  and whether the list holds NUL bytes;
- --verify runs, and whether it named every broken file is noted;
- the run journal's boot id is made another boot's (as after a restart),
  one --resume runs, and the pairs are mended when it ends done, DST then
  holds every pair whole once (the suite's not_whole) and --verify passes.

Prints a table per file system, and writes every snapshot's findings to
WORK/results.json.  --module-dir chooses the launcher and module under
survey (a staged package: build/py/release, or a copy of it with the
launcher of another commit).  Images are sparse and removed as the survey
goes; WORK is removed at the end but for results.json.  Mind the machine's
writeback settings (printed first): the longer vm.dirty_expire_centisecs
is, the longer written data stays only in memory.
"""
import argparse
import collections
import json
import os
import random
import shutil
import subprocess
import sys
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH_DIR)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e", "support"))

import datasets  # noqa: E402  (bench/, beside this file)

KINDS = ("empty", "short", "zero-filled", "part NUL", "other")
PAIR_FOLDERS = ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg"))


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--file-systems", default="ext4,xfs,btrfs",
                        help="comma-separated, of ext4, xfs, btrfs (default %(default)s)")
    parser.add_argument("--snapshots", type=int, default=20,
                        help="snapshots per file system, two per run (default %(default)s)")
    parser.add_argument("--pairs", type=int, default=3000, help="pairs of each run (default %(default)s)")
    parser.add_argument("--after", type=float, default=8.0,
                        help="seconds after a run's end within which its second cut falls (default %(default)s)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the moments (default %(default)s)")
    parser.add_argument("--module-dir", default=os.path.join(REPO, "build", "py", "release"),
                        help="the staged module and launcher under survey (default build/py/release)")
    parser.add_argument("--work", default=os.path.join(REPO, "build", "power-cut-survey"),
                        help="scratch folder for the source, images and snapshots (default %(default)s)")
    parser.add_argument("--show", metavar="RESULTS",
                        help="only print the table of a results.json that a survey wrote")
    return parser.parse_args()


class Unavailable(Exception):
    """A file system that cannot be made or cut here."""


def cannot(reason):
    raise Unavailable(reason)


def classify(copy, source):
    """What a copy under a final name is against its source: None (whole)
    or one of KINDS."""
    if copy == source:
        return None
    if source is None:
        return "other"
    if not copy:
        return "empty"
    if len(copy) < len(source) and source.startswith(copy):
        return "short"
    if len(copy) == len(source) and not copy.strip(b"\0"):
        return "zero-filled"
    if len(copy) <= len(source) and all(c == 0 or c == s for c, s in zip(copy, source)):
        return "part NUL"
    return "other"


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except (FileNotFoundError, NotADirectoryError):
        return None


def records_in(data, tools):
    """The lines of a list's bytes that are whole records, as {new: old}
    (a list a cut left holding NUL bytes or a torn line is read line by
    line)."""
    found = {}
    for line in (data or b"").split(b"\n")[:-1]:
        try:
            found.update((new, old) for old, new in tools.list_records(line + b"\n"))
        except ValueError:
            pass
    return found


def examine(tools, mounts, fs, snapshot, src, names, cut):
    """The findings of one snapshot (a dict), repaired, judged, verified
    and resumed."""
    launcher, power_cuts = tools.launcher_run, tools.power_cuts
    facts = dict(cut)
    with power_cuts.Restarted(mounts, fs, snapshot) as restarted:
        dst = os.path.join(restarted.where, b"dst")
        facts["repair"] = restarted.repair
        data = read(os.path.join(dst, b"rename.txt"))
        facts["dst"] = os.path.isdir(dst)
        facts["list"] = data is not None
        facts["list holds NUL"] = bool(data and b"\0" in data)
        records = records_in(data, power_cuts)
        facts["records"] = len(records)
        broken = {}
        for folder, ext in PAIR_FOLDERS:
            try:
                entries = os.listdir(os.path.join(dst, folder))
            except FileNotFoundError:
                entries = []
            for entry in entries:
                if entry.startswith(b"."):
                    continue
                base = entry[:-len(ext)]
                old = names.get(base)
                source = read(os.path.join(src, folder, old + ext)) if old else None
                kind = classify(read(os.path.join(dst, folder, entry)), source)
                if kind:
                    broken[os.path.join(dst, folder, entry)] = (kind, base)
        facts["broken"] = dict(collections.Counter(kind for kind, _ in broken.values()))
        facts["records naming broken files"] = len(set(base for _, base in broken.values()) & set(records))
        if facts["dst"]:
            verify = launcher.run_launcher(["--verify", src, dst])
            facts["verify passed"] = verify.returncode == 0
            facts["verify named every broken file"] = all(p in verify.stderr for p in broken)
            power_cuts.as_after_a_restart(dst)
        resume = launcher.run_launcher(["--resume", src, dst])
        facts["resume exit"] = resume.returncode
        problems = power_cuts.not_whole(src, dst) if resume.returncode == 0 else []
        after = launcher.run_launcher(["--verify", src, dst]) if resume.returncode == 0 else None
        facts["mended"] = resume.returncode == 0 and not problems and after.returncode == 0
        if not facts["mended"]:
            facts["why not mended"] = (problems[:3] + [m.decode(errors="replace") for m in resume.messages[-2:]]
                                       + ([m.decode(errors="replace") for m in after.messages[-2:]]
                                          if after is not None and after.returncode else []))
    return facts


def image_bytes(pairs):
    """An image with room for a run of pairs and, as its check asks, for a
    resume to copy them all again (btrfs takes more than twice the data
    there); the file system's least where that is more."""
    return pairs * 160 * 1024


def one_run(tools, root, fs, src, pairs, moments):
    """Runs the launcher into a fresh image of fs, cut at the moments [(s
    after its start, or None), (s after its end, or None)]; returns the
    snapshots with what was known of each cut, and {new name: old} of the
    run's own list."""
    os.makedirs(root)
    mounts = tools.Mounts(root, cannot=cannot)
    stopped = []    # the run, ended first where the survey stops
    try:
        disk = tools.power_cuts.CutDisk(mounts, fs.name, size=image_bytes(pairs))
        dst = os.path.join(disk.mount, b"dst")
        proc = tools.launcher_run.start_launcher([src, dst], stdout=subprocess.DEVNULL)
        stopped.append(proc)
        started, ended = time.monotonic(), None
        cuts = []
        during, after = moments
        while True:
            now = time.monotonic()
            if ended is None and proc.poll() is not None:
                ended = now
            if during is not None and now >= started + during:
                cuts.append((disk.snapshot(), moment(started, ended, now)))
                during = None
            if ended is not None and after is not None and now >= ended + after:
                cuts.append((disk.snapshot(), moment(started, ended, now)))
                after = None
            if during is None and after is None:
                break
            time.sleep(0.005)
        run = tools.launcher_run.finish(proc)
        if run.returncode != 0:
            raise RuntimeError("the run itself failed: " + run.describe())
        names = records_in(read(os.path.join(dst, b"rename.txt")), tools.power_cuts)
        disk.close()
        return mounts, cuts, names
    except BaseException:
        for proc in stopped:
            proc.kill()
            proc.wait()
        mounts.unmount_all()
        raise


def moment(started, ended, now):
    """What is known of a cut at now of a run started then (and ended, or
    None while it runs)."""
    facts = {"s after start": round(now - started, 3), "during the run": ended is None}
    if ended is not None:
        facts["s after the end"] = round(now - ended, 3)
    return facts


def uncut_seconds(tools, root, fs, src, pairs):
    """How long a run takes into a fresh image of fs."""
    os.makedirs(root)
    mounts = tools.Mounts(root, cannot=cannot)
    try:
        disk = tools.power_cuts.CutDisk(mounts, fs.name, size=image_bytes(pairs))
        started = time.monotonic()
        run = tools.launcher_run.run_launcher(["--quiet", src, os.path.join(disk.mount, b"dst")])
        if run.returncode != 0:
            raise RuntimeError("the run itself failed: " + run.describe())
        return time.monotonic() - started
    finally:
        mounts.unmount_all()
        shutil.rmtree(root)


def survey(tools, args, fs, src, rng):
    work = os.path.join(os.fsencode(args.work), fs.name.encode())
    seconds = uncut_seconds(tools, os.path.join(work, b"uncut"), fs, src, args.pairs)
    print("%s: an uncut run of %d pairs takes %.2f s" % (fs.name, args.pairs, seconds), flush=True)
    found = []
    run = 0
    while len(found) < args.snapshots:
        run += 1
        moments = (rng.uniform(0, seconds), rng.uniform(0, args.after) if len(found) + 1 < args.snapshots else None)
        root = os.path.join(work, b"run%d" % run)
        mounts, cuts, names = one_run(tools, root, fs, src, args.pairs, moments)
        try:
            for snapshot, cut in cuts:
                facts = examine(tools, mounts, fs, snapshot, src, names, dict(cut, file_system=fs.name, run=run))
                found.append(facts)
                print("  %s run %d at %.2f s%s: %s" % (
                    fs.name, run, cut["s after start"],
                    " (during the run)" if cut["during the run"] else " (%.2f s after its end)" % cut["s after the end"],
                    brief(facts)), flush=True)
        finally:
            mounts.unmount_all()
            shutil.rmtree(root)
    os.rmdir(work)
    return found


def brief(facts):
    broken = sum(facts["broken"].values())
    return "%s; %d broken files, %d records naming them%s; %s" % (
        "no DST" if not facts["dst"] else "no list" if not facts["list"] else "%d records" % facts["records"],
        broken, facts["records naming broken files"], ", NUL in the list" if facts["list holds NUL"] else "",
        "mended by one --resume" if facts["mended"] else "NOT mended: %s" % "; ".join(facts["why not mended"]))


def table(results):
    """The figures, a row per file system and per phase of the runs cut
    (during a run, after its end) and one for both."""
    rows = [("file system", "cut", "snapshots", "with broken files", "broken files",
             "empty / short / zero-filled / part NUL / other", "records naming them", "lists holding NUL",
             "--verify named every broken file", "no DST or no list", "mended by one --resume")]
    for name, found in results.items():
        for phase, chosen in (("during a run", [f for f in found if f["during the run"]]),
                              ("after its end", [f for f in found if not f["during the run"]]), ("all", found)):
            kinds = collections.Counter()
            for facts in chosen:
                kinds.update(facts["broken"])
            with_broken = [f for f in chosen if f["broken"]]
            rows.append((name, phase, len(chosen), len(with_broken), sum(kinds.values()),
                         " / ".join(str(kinds[k]) for k in KINDS),
                         sum(f["records naming broken files"] for f in chosen),
                         sum(f["list holds NUL"] for f in chosen),
                         "%d of %d" % (sum(f["verify named every broken file"] for f in with_broken), len(with_broken)),
                         sum(not f["list"] for f in chosen),
                         "%d of %d" % (sum(f["mended"] for f in chosen), len(chosen))))
    lines = ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    lines.insert(1, "|" + "---|" * len(rows[0]))
    return "\n".join(lines)


class Tools(object):
    """The suite's modules, imported once the module dir is in the
    environment (the harness reads it as it loads)."""

    def __init__(self, module_dir):
        os.environ["MARLSTONE_MODULE_DIR"] = module_dir
        import launcher_run
        import power_cuts
        from mounts import Mounts
        self.launcher_run, self.power_cuts, self.Mounts = launcher_run, power_cuts, Mounts


def series_source(args):
    """(the source of args.pairs pairs made in args.work, the seeded random
    source) of a series of cuts."""
    os.makedirs(args.work, exist_ok=True)
    src = os.fsencode(datasets.make(os.path.join(args.work, "src-%d" % args.pairs), args.pairs))
    return src, random.Random(args.seed)


def series_done(args, src, results, render):
    """The source removed, the results written to WORK/results.json and
    their table, render(results), printed."""
    shutil.rmtree(os.fsdecode(src))
    with open(os.path.join(args.work, "results.json"), "w") as f:
        json.dump(results, f, indent=1, default=repr)
    print()
    print(render(results))


def series_tools(args, name, render):
    """The Tools of a series of cuts, or None where it was asked only to
    show the table, render(results), of a results.json (--show), which it
    has printed; a series needs root."""
    if args.show:
        with open(args.show) as f:
            print(render(json.load(f)))
        return None
    if os.geteuid() != 0:
        sys.exit("%s: needs root (loop devices, mounts, fsfreeze)" % name)
    return Tools(os.path.abspath(args.module_dir))


def main():
    args = parse_args()
    tools = series_tools(args, "power_cut_survey", table)
    if tools is None:
        return
    for knob in ("dirty_expire_centisecs", "dirty_writeback_centisecs", "dirty_background_ratio", "dirty_ratio"):
        with open("/proc/sys/vm/" + knob) as f:
            print("vm.%s = %s" % (knob, f.read().strip()))
    print("launcher and module: %s" % os.path.abspath(args.module_dir), flush=True)
    src, rng = series_source(args)
    results = {}
    for name in args.file_systems.split(","):
        try:
            results[name] = survey(tools, args, tools.power_cuts.FILE_SYSTEMS[name], src, rng)
        except Unavailable as e:
            print("%s: left out: %s" % (name, e), flush=True)
    series_done(args, src, results, table)


if __name__ == "__main__":
    main()
