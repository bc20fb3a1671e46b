"""The process table: the launcher at 1, 2, 4 and 8 processes (--jobs N)
at --parallel-sizes pairs, in memory and on ext4, with the reference script
and cp -a taking turns with it; per_process_time.png plots time per pair
against processes."""
import os
import statistics

import commands
import plots
from figures import grouped, median_mib, ratio, table

NAME = "processes"
STORAGES = ("memory", "ext4")
LAUNCHER_COLOUR, REFERENCE_COLOUR, CP_COLOUR = "#7b2cbf", "#009e73", "#555555"


def add_arguments(parser):
    parser.add_argument("--parallel-sizes", default="20000,100000",
                        help="dataset sizes of the launcher's tables, comma-separated (default %(default)s)")
    parser.add_argument("--processes", default="1,2,4,8",
                        help="the launcher's --jobs counts in the process table (default %(default)s)")


def names(args):
    return ("reference",) + tuple(commands.jobs_name(n) for n in args.processes) + ("cp-a",)


def cells(args):
    return [dict(storage=s, pairs=n, kind="files", names=names(args), runs=args.runs)
            for n in args.parallel_sizes for s in STORAGES]


def render(results, args, context):
    lines = []
    for pairs in args.parallel_sizes:
        for storage in STORAGES:
            reference = results.row(storage, pairs, "reference")
            cp_a = results.row(storage, pairs, "cp-a")
            for name in names(args)[1:]:
                r = results.row(storage, pairs, name)
                if r is None:
                    continue
                median = statistics.median(r["walls"])
                lines.append([grouped(pairs), storage, commands.label(name), "%.3f s" % median,
                              "%.3f s" % min(r["walls"]), "%.1f µs" % (median / pairs * 1e6),
                              ratio(r, reference, results), ratio(r, cp_a, results), median_mib(r["rss_kib"])])
    if not lines:
        return None
    return "\n".join([
        "The launcher with N processes (`--jobs N`, the check included) and cp -a, %d runs each, taking turns; "
        "ratios of medians, with the range of the ratio round by round:" % args.runs, "",
        table(["pairs", "storage", "command", "median wall", "min wall", "per pair", "÷ reference", "÷ cp -a",
               "peak RSS"], "rllrrrrrr", lines), "",
        "Plot: %s" % plot(results, args.out, args.parallel_sizes, args.processes)])


def plot(results, out_dir, sizes, processes):
    """per_process_time.png: the launcher's median time per pair against
    its processes, one curve a dataset size, with the reference script and
    cp -a of the same size as flat lines; one panel a storage."""
    storages = [s for s in STORAGES if any(results.row(s, n, "reference") for n in sizes)]
    data_path = os.path.join(out_dir, "per_process_time.dat")
    blocks = {}     # (storage, pairs): the block's index in the data file
    with open(data_path, "w") as f:
        for storage in storages:
            for pairs in sizes:
                if results.row(storage, pairs, "reference") is None:
                    continue    # left out for want of room
                blocks[(storage, pairs)] = len(blocks)
                f.write("# %s, %d pairs: processes launcher reference cp-a\n" % (storage, pairs))
                for n in processes:
                    f.write("%d %.3f %.3f %.3f\n" % (n, *(results.median(storage, pairs, name) / pairs * 1e6
                                                          for name in (commands.jobs_name(n), "reference", "cp-a"))))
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
        where = "memory-backed storage" if storage == "memory" else "ext4"
        curves = []
        for k, pairs in enumerate(sizes):
            if (storage, pairs) not in blocks:
                continue
            block = blocks[(storage, pairs)]
            curves += ["'%s' index %d using 1:2 with linespoints lw 2 pt %d lc rgb '%s' title 'marlstone-copy, %s'"
                       % (data_path, block, points[k % len(points)], LAUNCHER_COLOUR, grouped(pairs)),
                       "'%s' index %d using 1:3 with lines dt %d lw 2 lc rgb '%s' title 'reference script, %s'"
                       % (data_path, block, k + 2, REFERENCE_COLOUR, grouped(pairs)),
                       "'%s' index %d using 1:4 with lines dt %d lw 2 lc rgb '%s' title 'cp -a, %s'"
                       % (data_path, block, k + 2, CP_COLOUR, grouped(pairs))]
        script += ["set title 'One run with N processes, %s'" % where, "plot " + ", ".join(curves)]
    script.append("unset multiplot")
    plots.run_gnuplot(script, out_dir, "per_process_time")
    return png
