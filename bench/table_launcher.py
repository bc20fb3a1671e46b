"""The launcher's table, the one its speed goals are read from: the
command as users type it (no --jobs), --jobs auto and --jobs 8, against
the plain one-process script (the reference script: listdir, uuid1, two
shutil.copy, a list line, a progress line), cp -a and, off memory, cp -a
followed by the syncfs of DST's file system (what a careful user types),
at --parallel-sizes pairs, in memory and on ext4. Ratios are of medians,
with the range of the same ratio round by round; peak RSS is the largest
process's, and the launcher's own."""
import statistics

import commands
from figures import grouped, median_mib, ratio, table

NAME = "launcher"
STORAGES = ("memory", "ext4")
PLAIN = "reference"
RUNS = ("default", "jobs-auto", "jobs-8")


def names(storage):
    return (PLAIN,) + RUNS + ("cp-a",) + (() if storage == "memory" else ("cp-a-sync",))


def cells(args):
    return [dict(storage=s, pairs=n, kind="files", names=names(s), runs=args.runs)
            for n in args.parallel_sizes for s in STORAGES]


def render(results, args, context):
    lines = []
    for pairs in args.parallel_sizes:
        for storage in STORAGES:
            plain = results.row(storage, pairs, PLAIN)
            if plain is None:
                continue
            cp_a, cp_sync = results.row(storage, pairs, "cp-a"), results.row(storage, pairs, "cp-a-sync")
            for name in names(storage):
                r = results.row(storage, pairs, name)
                median = statistics.median(r["walls"])
                lines.append([grouped(pairs), storage, commands.label(name), "%.3f s" % median,
                              "%.1f µs" % (median / pairs * 1e6), ratio(r, plain, results),
                              ratio(r, cp_a, results), ratio(r, cp_sync, results),
                              median_mib(r["rss_kib"]), median_mib(r["own_kib"])])
    if not lines:
        return None
    return "\n".join([
        "The launcher as users run it, against the plain script and cp -a, %d runs each, taking turns "
        "(`--jobs auto` is %s here):" % (args.runs, context["auto_jobs"]), "",
        table(["pairs", "storage", "command", "median wall", "per pair", "÷ plain script", "÷ cp -a",
               "÷ cp -a; sync -f", "peak RSS", "launcher's own"], "rllrrrrrrr", lines)])
