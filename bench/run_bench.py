"""The benchmark: the module against the plain scripts, the floor and cp -r;
the launcher with one to many processes (--jobs) against cp -a.

For each dataset size and each storage (memory-backed, and the disk under
the build folder) every command copies the same source dataset into a
fresh destination, several times, the commands taking turns in an order
that rotates from round to round, so that a drift of the machine spreads
over all of them. Each run is timed as a whole process (wall clock) and its
peak resident size is read from /usr/bin/time. Then callgrind counts the
user-space instructions of one run of each command on a small dataset and
on an empty one (the median of a few runs each).

Writes results.md (the tables, also printed), results.json,
per_pair_time.png and per_process_time.png into the output folder.

    python3 bench/run_bench.py [--sizes 1000,10000,100000] [--runs 5] ...
"""
import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import callgrind
import commands
import datasets
import shards_on_sshfs

LABELS = {
    "module": "module",
    "reference": "reference script",
    "safeguarded": "safeguarded script",
    "floor": "floor",
    "cp": "cp -r",
    "cp-a": "cp -a",
}
COLOURS = {"module": "#7b2cbf", "reference": "#009e73", "safeguarded": "#0072b2", "floor": "#e69f00",
           "cp": "#555555", "cp-a": "#555555"}


def label(name):
    processes = commands.processes_of(name)
    if processes is not None:
        return "marlstone-copy --jobs %d" % processes
    return LABELS[name]


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1000,10000,100000",
                        help="dataset sizes in pairs, comma-separated (default %(default)s)")
    parser.add_argument("--parallel-sizes", default="20000,100000",
                        help="dataset sizes of the process table, comma-separated (default %(default)s)")
    parser.add_argument("--processes", default="1,2,4,8",
                        help="the launcher's --jobs counts in the process table (default %(default)s)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each command per dataset (default 5)")
    parser.add_argument("--callgrind-pairs", type=int, default=2000,
                        help="pairs of the dataset that callgrind counts on (default 2000)")
    parser.add_argument("--callgrind-runs", type=int, default=3,
                        help="callgrind runs of each command per dataset, the median taken (default 3)")
    parser.add_argument("--memory-dir", default="/dev/shm",
                        help="a folder on memory-backed storage (default /dev/shm)")
    parser.add_argument("--out", default=os.path.join(commands.REPO, "build", "bench"),
                        help="where the results and the disk datasets go (default build/bench)")
    parser.add_argument("--module-dir", default=os.path.join(commands.REPO, "build", "py", "release"),
                        help="the folder of the built marlstone.so (default build/py/release)")
    parser.add_argument("--keep-data", action="store_true", help="keep the datasets on disk for another run")
    shards_on_sshfs.add_arguments(parser)
    args = parser.parse_args()
    args.sizes = numbers(args.sizes)
    args.parallel_sizes = numbers(args.parallel_sizes)
    args.processes = numbers(args.processes)
    if (not args.sizes or min(args.sizes + args.parallel_sizes + args.processes) < 1 or args.runs < 1
            or args.callgrind_runs < 1):
        parser.error("sizes, processes and run counts must be positive")
    return args


def numbers(text):
    return sorted({int(s) for s in text.split(",") if s.strip()})


# --- the machine ---------------------------------------------------------------

def mount_of(path):
    """(mount point, file system type) of the mount that holds `path`."""
    path = os.path.realpath(path)
    best = ("/", "?")
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            point = fields[4].replace("\\040", " ")
            fstype = fields[fields.index("-") + 1]
            inside = path == point or path.startswith(point.rstrip("/") + "/")
            if inside and len(point) >= len(best[0]):
                best = (point, fstype)
    return best


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def memory_gib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) / 1024 / 1024
    return 0.0


def host_version():
    out = subprocess.run([commands.PYTHON, "-c", "import sys; print(sys.version.split()[0])"],
                         stdout=subprocess.PIPE, check=True)
    return out.stdout.decode().strip()


# --- timed runs ----------------------------------------------------------------

def fresh(dst):
    shutil.rmtree(dst, ignore_errors=True)
    os.makedirs(dst)
    # The previous run's files reach the disk now, not during the next run.
    os.sync()


def timed_run(name, src, dst, env, scratch):
    """(wall seconds, peak RSS KiB) of one run of `name`."""
    fresh(dst)
    rss_file = os.path.join(scratch, "rss")
    argv = ["/usr/bin/time", "-f", "%M", "-o", rss_file] + commands.argv(name, src, dst)
    start = time.perf_counter()
    proc = subprocess.run(argv, env=env, cwd=scratch, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("%s failed on %s (%d):\n%s" % (name, src, proc.returncode,
                                                proc.stderr.decode(errors="replace")[-3000:]))
    with open(rss_file) as f:
        rss = int(f.read().split()[-1])
    return wall, rss


def room_for(root, pairs):
    """Whether `root` has room for a source and a destination of `pairs`."""
    return shutil.disk_usage(root).free >= 2.2 * pairs * (datasets.IMAGE_BYTES + 1024)


def time_commands(storage, root, pairs, runs, env, scratch, names):
    src = datasets.make(os.path.join(root, "src-%d" % pairs), pairs)
    dst = os.path.join(root, "dst")
    walls = {name: [] for name in names}
    rss = {name: [] for name in names}
    for run in range(runs):
        order = names[run % len(names):] + names[:run % len(names)]
        for name in order:
            wall, peak = timed_run(name, src, dst, env, scratch)
            walls[name].append(wall)
            rss[name].append(peak)
        print("  %s, %d pairs: round %d of %d" % (storage, pairs, run + 1, runs), file=sys.stderr, flush=True)
    shutil.rmtree(dst, ignore_errors=True)
    if storage == "memory":
        shutil.rmtree(src, ignore_errors=True)
    return [{"storage": storage, "pairs": pairs, "command": name, "walls": walls[name], "rss_kib": rss[name]}
            for name in names]


def names_at(pairs, args):
    """The commands timed on a dataset of `pairs`: the module's table, the
    process table (with the reference it is judged against), or both."""
    names = commands.NAMES if pairs in args.sizes else ("reference",)
    if pairs in args.parallel_sizes:
        names += commands.parallel_names(args.processes)
    return names


# --- instruction counts ----------------------------------------------------------

def count_instructions(root, pairs, runs, env, scratch):
    sources = {0: datasets.make(os.path.join(root, "src-0"), 0),
               pairs: datasets.make(os.path.join(root, "src-%d" % pairs), pairs)}
    jobs = [(name, size, run) for name in commands.NAMES for size in sources for run in range(runs)]

    def one(job):
        name, size, run = job
        dst = os.path.join(root, "cg-%s-%d-%d" % (name, size, run))
        os.makedirs(dst)
        try:
            return callgrind.instructions(commands.argv(name, sources[size], dst), env, scratch)
        finally:
            shutil.rmtree(dst, ignore_errors=True)

    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        counted = list(pool.map(one, jobs))
    by_key = {}
    for (name, size, _), value in zip(jobs, counted):
        by_key.setdefault((name, size), []).append(value)
    return {name: {"startup": statistics.median(by_key[(name, 0)]),
                   "total": statistics.median(by_key[(name, pairs)])} for name in commands.NAMES}


# --- report ------------------------------------------------------------------------

def grouped(n):
    return "{:,}".format(int(round(n)))


def medians(rows, name):
    return {(r["storage"], r["pairs"]): statistics.median(r["walls"]) for r in rows if r["command"] == name}


def wall_table(rows, sizes):
    reference = medians(rows, "reference")
    lines = ["| pairs | storage | command | median wall | min wall | per pair | ÷ reference | peak RSS |",
             "|---:|---|---|---:|---:|---:|---:|---:|"]
    for r in rows:
        if r["pairs"] not in sizes or r["command"] not in commands.NAMES:
            continue
        median = statistics.median(r["walls"])
        lines.append("| %s | %s | %s | %.3f s | %.3f s | %.1f µs | %.3f | %.1f MiB |" % (
            grouped(r["pairs"]), r["storage"], LABELS[r["command"]], median, min(r["walls"]),
            median / r["pairs"] * 1e6, median / reference[(r["storage"], r["pairs"])],
            statistics.median(r["rss_kib"]) / 1024))
    return "\n".join(lines)


def process_table(rows, sizes, processes):
    """The launcher at each --jobs count and cp -a, against the reference
    script and cp -a; peak RSS is the launcher's own process (/usr/bin/time
    reports the largest process of the run)."""
    reference, cp_a = medians(rows, "reference"), medians(rows, "cp-a")
    names = commands.parallel_names(processes)
    lines = ["| pairs | storage | command | median wall | min wall | per pair | ÷ reference | ÷ cp -a | peak RSS |",
             "|---:|---|---|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        if r["pairs"] not in sizes or r["command"] not in names:
            continue
        key = (r["storage"], r["pairs"])
        median = statistics.median(r["walls"])
        lines.append("| %s | %s | %s | %.3f s | %.3f s | %.1f µs | %.3f | %.3f | %.1f MiB |" % (
            grouped(r["pairs"]), r["storage"], label(r["command"]), median, min(r["walls"]),
            median / r["pairs"] * 1e6, median / reference[key], median / cp_a[key],
            statistics.median(r["rss_kib"]) / 1024))
    return "\n".join(lines)


def instruction_table(counts, pairs):
    per_pair = {name: counts[name]["total"] / pairs for name in commands.NAMES}
    added = {name: (counts[name]["total"] - counts[name]["startup"]) / pairs for name in commands.NAMES}
    lines = ["| command | start-up (empty dataset) | per pair (total ÷ %s) | per added pair | "
             "÷ reference | ÷ safeguarded |" % grouped(pairs),
             "|---|---:|---:|---:|---:|---:|"]
    for name in commands.NAMES:
        lines.append("| %s | %s | %s | %s | %.4f / %.4f | %.4f / %.4f |" % (
            LABELS[name], grouped(counts[name]["startup"]), grouped(per_pair[name]), grouped(added[name]),
            per_pair[name] / per_pair["reference"], added[name] / added["reference"],
            per_pair[name] / per_pair["safeguarded"], added[name] / added["safeguarded"]))
    return "\n".join(lines)


def run_gnuplot(script, out_dir, stem):
    """Runs the gnuplot script's lines, kept as out_dir/stem.gp."""
    script_path = os.path.join(out_dir, stem + ".gp")
    with open(script_path, "w") as f:
        f.write("\n".join(script) + "\n")
    subprocess.run(["gnuplot", script_path], check=True)


def plot_processes(rows, out_dir, sizes, processes):
    """per_process_time.png: the launcher's median time per pair against
    its processes, one curve a dataset size, with the reference script and
    cp -a of the same size as flat lines; one panel a storage."""
    storages = [s for s in ("memory", "disk") if any(r["storage"] == s and r["pairs"] in sizes for r in rows)]
    per_pair = {(r["storage"], r["pairs"], r["command"]): statistics.median(r["walls"]) / r["pairs"] * 1e6
                for r in rows if r["pairs"] in sizes}
    data_path = os.path.join(out_dir, "per_process_time.dat")
    blocks = {}     # (storage, pairs): the block's index in the data file
    with open(data_path, "w") as f:
        for storage in storages:
            for pairs in sizes:
                if (storage, pairs, "reference") not in per_pair:
                    continue    # left out for want of room
                blocks[(storage, pairs)] = len(blocks)
                f.write("# %s, %d pairs: processes launcher reference cp-a\n" % (storage, pairs))
                for n in processes:
                    f.write("%d %.3f %.3f %.3f\n" % (n, per_pair[(storage, pairs, commands.jobs_name(n))],
                                                    per_pair[(storage, pairs, "reference")],
                                                    per_pair[(storage, pairs, "cp-a")]))
                f.write("\n\n")
    png = os.path.join(out_dir, "per_process_time.png")
    script = ["set terminal pngcairo size %d,480 font 'Sans,10'" % (520 * len(storages)),
              "set output '%s'" % png, "set logscale xy 2", "set grid", "set key top right",
              "set xrange [%g:%g]" % (min(processes) / 1.3, max(processes) * 1.3),
              "set xtics (%s)" % ", ".join("'%d' %d" % (n, n) for n in processes),
              "set xlabel 'processes (--jobs)'", "set ylabel 'wall time per pair (µs)'",
              "set multiplot layout 1,%d" % len(storages)]
    points = (7, 5, 9, 11)
    for storage in storages:
        where = "memory-backed storage" if storage == "memory" else "disk"
        curves = []
        for k, pairs in enumerate(sizes):
            if (storage, pairs) not in blocks:
                continue
            block = blocks[(storage, pairs)]
            curves += ["'%s' index %d using 1:2 with linespoints lw 2 pt %d lc rgb '%s' title 'marlstone-copy, %s'"
                       % (data_path, block, points[k % len(points)], COLOURS["module"], grouped(pairs)),
                       "'%s' index %d using 1:3 with lines dt %d lw 2 lc rgb '%s' title 'reference script, %s'"
                       % (data_path, block, k + 2, COLOURS["reference"], grouped(pairs)),
                       "'%s' index %d using 1:4 with lines dt %d lw 2 lc rgb '%s' title 'cp -a, %s'"
                       % (data_path, block, k + 2, COLOURS["cp-a"], grouped(pairs))]
        script += ["set title 'One run with N processes, %s'" % where, "plot " + ", ".join(curves)]
    script.append("unset multiplot")
    run_gnuplot(script, out_dir, "per_process_time")
    return png


def plot(rows, out_dir, sizes):
    """per_pair_time.png: median per-pair time against pairs, one panel a storage."""
    rows = [r for r in rows if r["pairs"] in sizes and r["command"] in commands.NAMES]
    storages = [s for s in ("memory", "disk") if any(r["storage"] == s for r in rows)]
    data_path = os.path.join(out_dir, "per_pair_time.dat")
    with open(data_path, "w") as f:
        for storage in storages:
            f.write("# %s: pairs %s\n" % (storage, " ".join(commands.NAMES)))
            for pairs in sorted({r["pairs"] for r in rows if r["storage"] == storage}):
                values = []
                for name in commands.NAMES:
                    row = next(r for r in rows if (r["storage"], r["pairs"], r["command"]) == (storage, pairs, name))
                    values.append("%.3f" % (statistics.median(row["walls"]) / pairs * 1e6))
                f.write("%d %s\n" % (pairs, " ".join(values)))
            f.write("\n\n")
    png = os.path.join(out_dir, "per_pair_time.png")
    sizes = [r["pairs"] for r in rows]
    script = ["set terminal pngcairo size %d,480 font 'Sans,10'" % (520 * len(storages)),
              "set output '%s'" % png,
              "set logscale xy", "set grid", "set key top right",
              "set xrange [%g:%g]" % (min(sizes) / 1.6, max(sizes) * 1.6), "set format x '%.0f'",
              "set xlabel 'pairs'", "set ylabel 'wall time per pair (µs)'",
              "set multiplot layout 1,%d" % len(storages)]
    for index, storage in enumerate(storages):
        where = "memory-backed storage" if storage == "memory" else "disk"
        curves = ", ".join("'%s' index %d using 1:%d with linespoints lw 2 pt 7 lc rgb '%s' title '%s'"
                           % (data_path, index, column + 2, COLOURS[name], LABELS[name])
                           for column, name in enumerate(commands.NAMES))
        script += ["set title 'Copying N pairs, %s'" % where, "plot " + curves]
    script.append("unset multiplot")
    run_gnuplot(script, out_dir, "per_pair_time")
    return png


def main():
    args = parse_args()
    if not os.path.exists(os.path.join(args.module_dir, "marlstone.so")):
        sys.exit("no module in %s: build it first (bash scripts/build.sh)" % args.module_dir)
    for tool in ("/usr/bin/time", callgrind.VALGRIND, shutil.which("gnuplot") or "/usr/bin/gnuplot"):
        if not os.access(tool, os.X_OK):
            sys.exit("%s is missing: bash scripts/setup.sh installs it" % tool)
    os.makedirs(args.out, exist_ok=True)
    env = commands.environment(args.module_dir)

    roots = []
    memory_mount = mount_of(args.memory_dir) if os.path.isdir(args.memory_dir) else None
    if memory_mount and memory_mount[1] in ("tmpfs", "ramfs"):
        roots.append(("memory", tempfile.mkdtemp(prefix="marlstone-bench-", dir=args.memory_dir)))
    else:
        print("memory-backed storage left out: %s is not a tmpfs" % args.memory_dir, file=sys.stderr)
    disk_root = os.path.join(args.out, "data")
    os.makedirs(disk_root, exist_ok=True)
    roots.append(("disk", disk_root))
    scratch = tempfile.mkdtemp(prefix="marlstone-bench-scratch-")

    machine = {
        "nproc": os.cpu_count(), "cpu": cpu_model(), "memory_gib": round(memory_gib(), 1),
        "kernel": platform.release(), "python": host_version(),
        "storage": {storage: "%s (%s on %s)" % ((root,) + mount_of(root)[::-1]) for storage, root in roots},
    }
    try:
        rows = []
        for pairs in sorted(set(args.sizes) | set(args.parallel_sizes)):
            for storage, root in roots:
                if room_for(root, pairs):
                    rows += time_commands(storage, root, pairs, args.runs, env, scratch, names_at(pairs, args))
                else:
                    print("%s, %d pairs left out: too little free space in %s" % (storage, pairs, root),
                          file=sys.stderr)
        print("  callgrind: %d and 0 pairs, %d runs each" % (args.callgrind_pairs, args.callgrind_runs),
              file=sys.stderr, flush=True)
        cg_root = roots[0][1]
        counts = count_instructions(cg_root, args.callgrind_pairs, args.callgrind_runs, env, scratch)
        png = plot(rows, args.out, args.sizes)
        process_png = plot_processes(rows, args.out, args.parallel_sizes, args.processes) \
            if args.parallel_sizes else None
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        for storage, root in roots:
            if storage == "memory" or not args.keep_data:
                shutil.rmtree(root, ignore_errors=True)

    text = "\n".join([
        "## marlstone benchmark",
        "",
        "Machine: %(nproc)d cores (`nproc`), %(cpu)s, %(memory_gib).1f GiB memory, Linux %(kernel)s, "
        "CPython %(python)s." % machine,
        "",
    ] + ["- %s: %s" % (storage, where) for storage, where in machine["storage"].items()] + [
        "",
        "Wall time and peak RSS, %d runs of each command per row, taking turns:" % args.runs,
        "",
        wall_table(rows, args.sizes),
        "",
    ] + ([
        "The launcher with N processes (`--jobs N`, the check included) and cp -a, %d runs each, taking turns:"
        % args.runs,
        "",
        process_table(rows, args.parallel_sizes, args.processes),
        "",
        "Plot: %s" % process_png,
        "",
    ] if args.parallel_sizes else []) + [
        "User-space instructions (callgrind, median of %d runs; ratios per pair / per added pair):"
        % args.callgrind_runs,
        "",
        instruction_table(counts, args.callgrind_pairs),
        "",
        "Plot: %s" % png,
    ]) + shards_on_sshfs.section(args)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text + "\n")
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump({"machine": machine, "runs": rows, "callgrind_pairs": args.callgrind_pairs,
                   "instructions": counts}, f, indent=1)
    print(text)


if __name__ == "__main__":
    main()
