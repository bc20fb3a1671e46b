"""The benchmark: the module against the plain scripts, the floor and cp -r;
the launcher with one to many processes (--jobs) and as users type it
against the plain script, cp -a and cp -a with a sync; a million pairs
(--million). The tables are modules of their own (table_list.py lists them).

Every cell of every table (a dataset: its storage, pairs and kind) is
timed once, its commands taking turns round after round (timing.py); then
each table measures what else it needs and writes its figures. Writes
results.md (the tables, also printed), results.json and the plots into
the output folder.

    python3 bench/run_bench.py [--sizes 1000,10000,100000] [--runs 5] ...
    python3 bench/run_bench.py --quick                 # a few minutes
    python3 bench/run_bench.py --tables launcher --parallel-sizes 20000 --runs 3
    python3 bench/run_bench.py --tables million --million
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

import callgrind
import commands
import datasets
import machine
import storages
import table_list
import timing

QUICK = {"sizes": "1000,10000", "parallel_sizes": "20000", "runs": 3, "callgrind_pairs": 500, "callgrind_runs": 1}


def parse_args(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true",
                        help="small datasets and few runs (%s), unless given" %
                        ", ".join("--%s %s" % (k.replace("_", "-"), v) for k, v in QUICK.items()))
    parser.add_argument("--tables", default=",".join(table_list.DEFAULT),
                        help="the tables to make, comma-separated (default %(default)s)")
    parser.add_argument("--runs", type=int, default=None, help="timed runs of each command per dataset (default 5)")
    parser.add_argument("--storages", default=",".join(storages.STORAGES),
                        help="the storages to time on, comma-separated (default %(default)s)")
    parser.add_argument("--memory-dir", default="/dev/shm",
                        help="a folder on memory-backed storage (default /dev/shm)")
    parser.add_argument("--out", default=os.path.join(commands.REPO, "build", "bench"),
                        help="where the results, the disk datasets and the ext4 image go (default build/bench)")
    parser.add_argument("--module-dir", default=os.path.join(commands.REPO, "build", "py", "release"),
                        help="the folder of the built marlstone.so (default build/py/release)")
    parser.add_argument("--keep-data", action="store_true", help="keep the datasets on disk for another run")
    for table in table_list.TABLES:
        if hasattr(table, "add_arguments"):
            table.add_arguments(parser)
    explicit = set()
    for action in parser._actions:
        for option in action.option_strings:
            if argv_has(argv, option):
                explicit.add(action.dest)
    args = parser.parse_args(argv)
    for key, value in QUICK.items():
        if args.quick and key not in explicit:
            setattr(args, key, value)
    args.runs = 5 if args.runs is None else args.runs
    args.sizes = numbers(args.sizes)
    args.parallel_sizes = numbers(args.parallel_sizes)
    args.processes = numbers(args.processes)
    args.tables = [t for t in args.tables.split(",") if t]
    args.storages = [s for s in args.storages.split(",") if s]
    if set(args.storages) - set(storages.STORAGES):
        parser.error("no such storage: %s (storages: %s)" % (", ".join(sorted(set(args.storages)
                                                                              - set(storages.STORAGES))),
                                                              ", ".join(storages.STORAGES)))
    unknown = set(args.tables) - {t.NAME for t in table_list.TABLES}
    if unknown:
        parser.error("no such table: %s (tables: %s)" % (", ".join(sorted(unknown)), ", ".join(table_list.DEFAULT)))
    if min(args.sizes + args.parallel_sizes + args.processes + [args.runs, args.callgrind_runs,
                                                                  args.million_runs, args.million_pairs]) < 1:
        parser.error("sizes, processes and run counts must be positive")
    return args


def argv_has(argv, option):
    return any(a == option or a.startswith(option + "=") for a in (sys.argv[1:] if argv is None else argv))


def numbers(text):
    return sorted({int(s) for s in str(text).split(",") if s.strip()})


def chosen(args):
    return [t for t in table_list.TABLES if t.NAME in args.tables]


def merged_cells(args):
    """The cells of the chosen tables, one a dataset: the union of their
    commands, in the order the tables give them, and the most runs."""
    merged = {}
    for table in chosen(args):
        for cell in table.cells(args):
            if cell["storage"] not in args.storages:
                continue
            key = (cell["storage"], cell["pairs"], cell["kind"])
            into = merged.setdefault(key, dict(cell, names=()))
            into["names"] += tuple(n for n in cell["names"] if n not in into["names"])
            into["runs"] = max(into["runs"], cell["runs"])
    return sorted(merged.values(), key=lambda c: (c["pairs"], c["kind"], c["storage"]))


def room(cell):
    """The bytes a cell's source and one copy take."""
    return 2.2 * cell["pairs"] * (datasets.bytes_per_pair(cell["kind"]) + 1024)


def open_storages(cells, args, undo):
    """{storage: (root, what it is)} of the storages the cells need; the
    ones that cannot be had are named and left out."""
    roots = {}
    for name in sorted({c["storage"] for c in cells}, key=list(storages.STORAGES).index):
        need = max(room(c) for c in cells if c["storage"] == name)
        try:
            roots[name] = storages.STORAGES[name](args, need, undo)
        except storages.Unavailable as e:
            print("%s left out: %s" % (name, e), file=sys.stderr)
    return roots


def auto_jobs(env):
    """What --jobs auto picks here (the launcher's own rule, under this
    process's CPUs)."""
    out = subprocess.run([commands.PYTHON, "-c", "from marlstone_copy.run.shares import AUTO, AUTO_ALONE, jobs_for; print(jobs_for(AUTO, AUTO_ALONE))"],
                         env=env, stdout=subprocess.PIPE, universal_newlines=True)
    return out.stdout.strip() or "?"


def main(argv=None):
    args = parse_args(argv)
    if not os.path.exists(os.path.join(args.module_dir, "marlstone.so")):
        sys.exit("no module in %s: build it first (bash scripts/build.sh)" % args.module_dir)
    for tool in ("/usr/bin/time", callgrind.VALGRIND, shutil.which("gnuplot") or "/usr/bin/gnuplot"):
        if not os.access(tool, os.X_OK):
            sys.exit("%s is missing: bash scripts/setup.sh installs it" % tool)
    os.makedirs(args.out, exist_ok=True)
    env = commands.environment(args.module_dir)
    described = machine.describe()
    cells = merged_cells(args)
    undo = []
    # The runs' working folder, in memory where there is some: a full disk
    # stops no run there.
    scratch = tempfile.mkdtemp(prefix="marlstone-bench-scratch-",
                               dir=args.memory_dir if os.path.isdir(args.memory_dir) else args.out)
    try:
        opened = open_storages(cells, args, undo)
        context = {"env": env, "scratch": scratch, "roots": {s: r for s, (r, _) in opened.items()},
                   "auto_jobs": auto_jobs(env), "notes": []}
        rows = []
        for cell in cells:
            if cell["storage"] not in opened:
                continue
            root = context["roots"][cell["storage"]]
            if shutil.disk_usage(root).free < room(cell):
                context["notes"].append("%s, %d pairs left out: too little free space in %s"
                                        % (cell["storage"], cell["pairs"], root))
                print(context["notes"][-1], file=sys.stderr)
                continue
            timed, src = timing.time_dataset(cell["storage"], root, cell["pairs"], cell["kind"], cell["names"],
                                             cell["runs"], env, scratch)
            rows += timed
            if cell["storage"] != "disk" or not args.keep_data:
                shutil.rmtree(src, ignore_errors=True)
        for table in chosen(args):
            if hasattr(table, "measure"):
                print("  %s: measuring" % table.NAME, file=sys.stderr, flush=True)
                table.measure(args, context)
        results = timing.Results(rows)
        texts = [t.render(results, args, context) for t in chosen(args)]
        described["load_at_end"] = machine.load()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        for step in reversed(undo):
            step()

    text = "\n".join([
        "## marlstone benchmark",
        "",
        "Machine: %(nproc)d cores (`nproc`), %(cpu)s, %(memory_gib).1f GiB memory, Linux %(kernel)s, "
        "CPython %(python)s; this run on CPUs %(cpus_given)s." % described,
        "",
    ] + ["- %s: %s" % (storage, what) for storage, (_, what) in opened.items()] + [
        "- at the start: %s" % described["load_at_start"],
        "- at the end: %s" % described["load_at_end"],
    ] + ["- %s" % note for note in context["notes"]] + [""] + [
        t + "\n" for t in texts if t])
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump({"machine": described, "storages": {s: w for s, (_, w) in opened.items()}, "runs": rows,
                   "instructions": context.get("instructions")}, f, indent=1)
    print(text)


if __name__ == "__main__":
    main()
