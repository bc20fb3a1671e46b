"""The module's table: the module against the reference script, the
safeguarded script, the floor and cp -r, at --sizes pairs, in memory and
on the disk under build/; the instruction counts of callgrind on a small
dataset and on an empty one; per_pair_time.png."""
import os
import shutil
import statistics
from concurrent.futures import ThreadPoolExecutor

import callgrind
import commands
import datasets
import plots
from figures import grouped, table

NAME = "module"
STORAGES = ("memory", "disk")
COLOURS = {"module": "#7b2cbf", "reference": "#009e73", "safeguarded": "#0072b2", "floor": "#e69f00",
           "cp": "#555555"}


def add_arguments(parser):
    parser.add_argument("--sizes", default="1000,10000,100000",
                        help="dataset sizes of the module's table, comma-separated (default %(default)s)")
    parser.add_argument("--callgrind-pairs", type=int, default=2000,
                        help="pairs of the dataset that callgrind counts on (default 2000)")
    parser.add_argument("--callgrind-runs", type=int, default=3,
                        help="callgrind runs of each command per dataset, the median taken (default 3)")


def cells(args):
    return [dict(storage=s, pairs=n, kind="files", names=commands.NAMES, runs=args.runs)
            for n in args.sizes for s in STORAGES]


def measure(args, context):
    """The instruction counts, on the first storage at hand."""
    storage, root = next(iter(context["roots"].items()))
    context["instructions"] = count_instructions(root, args.callgrind_pairs, args.callgrind_runs,
                                                 context["env"], context["scratch"])


def count_instructions(root, pairs, runs, env, scratch):
    sources = {0: datasets.make(os.path.join(root, "cg-src-0"), 0),
               pairs: datasets.make(os.path.join(root, "cg-src-%d" % pairs), pairs)}
    jobs = [(name, size, run) for name in commands.NAMES for size in sources for run in range(runs)]

    def one(job):
        name, size, run = job
        dst = os.path.join(root, "cg-%s-%d-%d" % (name, size, run))
        os.makedirs(dst)
        try:
            return callgrind.instructions(commands.argv(name, sources[size], dst), env, scratch)
        finally:
            shutil.rmtree(dst, ignore_errors=True)

    try:
        with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0)) or 2) as pool:
            counted = list(pool.map(one, jobs))
    finally:
        for src in sources.values():
            shutil.rmtree(src, ignore_errors=True)
    by_key = {}
    for (name, size, _), value in zip(jobs, counted):
        by_key.setdefault((name, size), []).append(value)
    return {"pairs": pairs, "runs": runs,
            "counts": {name: {"startup": statistics.median(by_key[(name, 0)]),
                              "total": statistics.median(by_key[(name, pairs)])} for name in commands.NAMES}}


def render(results, args, context):
    rows = [r for r in results.rows if r["command"] in commands.NAMES and r["pairs"] in args.sizes
            and r["storage"] in STORAGES]
    if not rows:
        return None
    lines = []
    for r in rows:
        median = statistics.median(r["walls"])
        reference = results.median(r["storage"], r["pairs"], "reference")
        lines.append([grouped(r["pairs"]), r["storage"], commands.label(r["command"]), "%.3f s" % median,
                      "%.3f s" % min(r["walls"]), "%.1f µs" % (median / r["pairs"] * 1e6),
                      "%.3f" % (median / reference), "%.1f MiB" % (statistics.median(r["rss_kib"]) / 1024)])
    text = ["Wall time and peak RSS, %d runs of each command per row, taking turns:" % args.runs, "",
            table(["pairs", "storage", "command", "median wall", "min wall", "per pair", "÷ reference", "peak RSS"],
                  "rllrrrrr", lines), ""]
    counted = context.get("instructions")
    if counted:
        text += ["User-space instructions (callgrind, median of %d runs; ratios per pair / per added pair):"
                 % counted["runs"], "", instruction_table(counted["counts"], counted["pairs"]), ""]
    text.append("Plot: %s" % plot(rows, args.out))
    return "\n".join(text)


def instruction_table(counts, pairs):
    per_pair = {name: counts[name]["total"] / pairs for name in commands.NAMES}
    added = {name: (counts[name]["total"] - counts[name]["startup"]) / pairs for name in commands.NAMES}
    lines = [[commands.label(name), grouped(counts[name]["startup"]), grouped(per_pair[name]), grouped(added[name]),
              "%.4f / %.4f" % (per_pair[name] / per_pair["reference"], added[name] / added["reference"]),
              "%.4f / %.4f" % (per_pair[name] / per_pair["safeguarded"], added[name] / added["safeguarded"])]
             for name in commands.NAMES]
    return table(["command", "start-up (empty dataset)", "per pair (total ÷ %s)" % grouped(pairs), "per added pair",
                  "÷ reference", "÷ safeguarded"], "lrrrrr", lines)


def plot(rows, out_dir):
    """per_pair_time.png: median per-pair time against pairs, one panel a storage."""
    storages = [s for s in STORAGES if any(r["storage"] == s for r in rows)]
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
                           % (data_path, index, column + 2, COLOURS[name], commands.label(name))
                           for column, name in enumerate(commands.NAMES))
        script += ["set title 'Copying N pairs, %s'" % where, "plot " + curves]
    script.append("unset multiplot")
    plots.run_gnuplot(script, out_dir, "per_pair_time")
    return png
