"""The million-pair table (--million): --jobs auto, --jobs 8, cp -a and
the launcher's check alone on 1,000,000 pairs of empty files in memory, a
tmpfs of the benchmark's own (--million-pairs, --million-runs), with the
launcher's peak memory; it
takes about a quarter of an hour, so it runs only when asked."""
import statistics

import commands
from figures import grouped, median_mib, ratio, table

NAME = "million"
NAMES = ("jobs-auto", "jobs-8", "cp-a", "check")
STORAGE = "tmpfs"       # /dev/shm has too few inodes for a copy of two million files


def add_arguments(parser):
    parser.add_argument("--million", action="store_true",
                        help="add the table of a million pairs of empty files in memory (long)")
    parser.add_argument("--million-pairs", type=int, default=1000000,
                        help="the pairs of that table (default %(default)s)")
    parser.add_argument("--million-runs", type=int, default=3,
                        help="runs of each command in that table (default %(default)s)")


def cells(args):
    if not args.million:
        return []
    return [dict(storage=STORAGE, pairs=args.million_pairs, kind="empty", names=NAMES, runs=args.million_runs)]


def render(results, args, context):
    pairs = args.million_pairs
    cp_a = results.row(STORAGE, pairs, "cp-a", "empty")
    if not args.million or cp_a is None:
        return None
    lines = []
    for name in NAMES:
        r = results.row(STORAGE, pairs, name, "empty")
        median = statistics.median(r["walls"])
        lines.append([grouped(pairs), commands.label(name), "%.2f s" % median, "%.2f s" % min(r["walls"]),
                      "%.1f µs" % (median / pairs * 1e6), ratio(r, cp_a, results), median_mib(r["rss_kib"]),
                      median_mib(r["own_kib"]),
                      "%.0f B" % (statistics.median(v for v in r["own_kib"] if v) * 1024 / pairs)
                      if any(r["own_kib"]) else "–"])
    return "\n".join([
        "%s pairs of empty files in memory, %d runs each, taking turns (`--jobs auto` is %s here):"
        % (grouped(pairs), args.million_runs, context["auto_jobs"]), "",
        table(["pairs", "command", "median wall", "min wall", "per pair", "÷ cp -a", "peak RSS", "launcher's own",
               "launcher's own per pair"], "rlrrrrrrr", lines)])
