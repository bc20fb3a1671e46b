"""The benchmark's row for a network file system: shards of one copy on the
nodes of the shared-file-system test bed (tests/e2e/support/ssh_nodes.py:
four nodes on this machine, each with its own sshfs client of one export,
mounted at the same path), against one process and `cp -a` into the same
mount.  The source is on this machine's disk, which every node reads
under the same path; each run copies it into a fresh destination on the
mount.  The commands take turns in an order that rotates from round to
round; the medians are compared.

- cp -a: `cp -a SRC/Annotations SRC/JPEGImages DST` on one node;
- one process: `marlstone-copy --quiet SRC DST` on one node;
- 4 shards, 8 shards: GNU parallel's line over ssh,
  `parallel --sshlogin 1/node-1,... marlstone-copy --quiet --shard {}/N SRC DST ::: 1 ... N`
  (2/node-1,... for 8), the command installed from the build.

A run counts only where every command of it exits 0 and the rename list
then names each pair once; the row tells how many runs failed.  Needs root
(the test bed's network namespaces and mounts).

    python3 bench/shards_on_sshfs.py [--sshfs-pairs 2000] [--sshfs-runs 3] [--sshfs-options OPT,...]
"""
import argparse
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import commands
import datasets

sys.path.insert(0, os.path.join(commands.REPO, "tests", "e2e", "support"))
import processes  # noqa: E402  (the test bed's token, tests/e2e/support)
import ssh_nodes  # noqa: E402

NAME = "sshfs"
NODES = 4
NAMES = ("cp-a", "one", "shards-4", "shards-8")
LABELS = {"cp-a": "cp -a", "one": "marlstone-copy, one process", "shards-4": "marlstone-copy, 4 shards",
          "shards-8": "marlstone-copy, 8 shards"}
# How long one run may take.
RUN = 1800


def add_arguments(parser):
    """The options of this row, in the benchmark's own parser too."""
    parser.add_argument("--sshfs-pairs", type=int, default=2000,
                        help="pairs of the sshfs row: shards on the test bed's nodes (0 leaves it out; "
                             "default %(default)s)")
    parser.add_argument("--sshfs-runs", type=int, default=3, help="runs of each command in that row (default 3)")
    parser.add_argument("--sshfs-options", default="",
                        help="sshfs options of the nodes' mounts, comma-separated (default: none, sshfs's own)")


def install(module_dir, prefix):
    """The marlstone-copy command installed from the build of module_dir."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(module_dir)))
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], stdout=subprocess.DEVNULL, check=True,
                   timeout=RUN)
    return os.path.join(prefix, "bin", "marlstone-copy")


def command_of(name, nodes, installed, src, dst):
    """The argv that runs `name` once, from this machine."""
    q = shlex.quote
    if name == "cp-a":
        return nodes.ssh("node-1", "cp -a %s %s %s" % (q(os.path.join(src, "Annotations")),
                                                        q(os.path.join(src, "JPEGImages")), q(dst)))
    if name == "one":
        return nodes.ssh("node-1", "%s --quiet %s %s" % (q(installed), q(src), q(dst)))
    shards = int(name.split("-")[1])
    slots = shards // len(nodes.names)
    return (["parallel", "--will-cite", "--sshlogin", ",".join("%d/%s" % (slots, n) for n in nodes.names),
             installed, "--quiet", "--shard", "{}/%d" % shards, src, dst, ":::"]
            + [str(k) for k in range(1, shards + 1)])


# The source's listing that a run keeps beside its rename list, as the
# end-to-end tests name it (tests/e2e/support/launcher_run.py).
KEPT_SOURCE = ".marlstone-source-"


def whole(name, where, pairs):
    """Whether the run left what it should on the export: pairs copies, and
    for marlstone-copy a rename list of pairs lines and nothing hidden but
    the listing of its source kept beside the list."""
    copied = len(os.listdir(os.path.join(where, "JPEGImages")))
    if name == "cp-a":
        return copied == pairs
    try:
        with open(os.path.join(where, "rename.txt"), "rb") as f:
            lines = f.read().count(b"\n")
    except OSError:
        return False
    hidden = [e for e in os.listdir(where) if e.startswith(".marlstone-") and e != KEPT_SOURCE]
    return copied == pairs and lines == pairs and not hidden


def timed(name, nodes, installed, src, run, pairs, env):
    """Wall seconds of one run of `name` into a fresh destination, or the
    reason it failed."""
    dst = os.path.join(nodes.shared, "%s-%d" % (name, run))
    where = os.path.join(nodes.export, os.path.basename(dst))
    os.makedirs(where)
    os.sync()
    start = time.perf_counter()
    done = subprocess.run(command_of(name, nodes, installed, src, dst), env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=RUN)
    wall = time.perf_counter() - start
    failed = None
    if done.returncode != 0:
        failed = "exit %d: %s" % (done.returncode, done.stderr.decode(errors="replace").strip().split("\n")[-1])
    elif not whole(name, where, pairs):
        failed = "the copy or its rename list was not whole"
    shutil.rmtree(where)
    return wall, failed


def measure_rows(out, module_dir, pairs, runs, sshfs_options):
    """[{command, walls, failures}] of each command, or a line saying why
    the row was left out."""
    reason = ssh_nodes.missing_need() or (None if shutil.which("parallel") else "no GNU parallel")
    if reason:
        return "left out: %s" % reason
    os.environ[processes.TOKEN_VARIABLE] = processes.token()
    base = tempfile.mkdtemp(prefix="sshfs-", dir=out)
    try:
        installed = install(module_dir, os.path.join(base, "prefix"))
        src = datasets.make(os.path.join(base, "src"), pairs)
        try:
            nodes = ssh_nodes.make_nodes(os.path.join(base, "nodes"), NODES, sshfs_options=sshfs_options,
                                         keep=[base])
        except ssh_nodes.CannotMake as exc:
            return "left out: %s" % exc
        env = dict(commands.environment(module_dir), PARALLEL_SSH=nodes.ssh_command)
        env.pop("PYTHONPATH")
        env[processes.TOKEN_VARIABLE] = processes.token()
        rows = {name: {"command": name, "walls": [], "failures": []} for name in NAMES}
        try:
            for run in range(runs):
                for name in NAMES[run % len(NAMES):] + NAMES[:run % len(NAMES)]:
                    wall, failed = timed(name, nodes, installed, src, run, pairs, env)
                    (rows[name]["failures"] if failed else rows[name]["walls"]).append(failed or wall)
                print("  sshfs, %d pairs: round %d of %d" % (pairs, run + 1, runs), file=sys.stderr, flush=True)
        finally:
            nodes.close()
        return [rows[name] for name in NAMES]
    finally:
        processes.end_all(processes.token())
        shutil.rmtree(base, ignore_errors=True)


def table(rows, pairs):
    if isinstance(rows, str):
        return rows
    cp_a = statistics.median(rows[0]["walls"]) if rows[0]["walls"] else None
    one = statistics.median(rows[1]["walls"]) if rows[1]["walls"] else None
    lines = ["| pairs | command | median wall | min wall | ÷ cp -a | ÷ one process | failed runs |",
             "|---:|---|---:|---:|---:|---:|---|"]
    for r in rows:
        failed = "%d: %s" % (len(r["failures"]), r["failures"][0][:160]) if r["failures"] else "0"
        if not r["walls"]:
            lines.append("| %s | %s | | | | | %s |" % ("{:,}".format(pairs), LABELS[r["command"]], failed))
            continue
        median = statistics.median(r["walls"])
        lines.append("| %s | %s | %.3f s | %.3f s | %s | %s | %s |" % (
            "{:,}".format(pairs), LABELS[r["command"]], median, min(r["walls"]),
            "%.3f" % (median / cp_a) if cp_a else "", "%.3f" % (median / one) if one else "", failed))
    return "\n".join(lines)


def cells(args):
    return []       # its runs are its own, on the test bed's mount


def measure(args, context):
    """Times the row now, into context; nothing where --sshfs-pairs is 0."""
    if args.sshfs_pairs:
        options = [o for o in args.sshfs_options.split(",") if o]
        context["sshfs"] = (options, measure_rows(args.out, args.module_dir, args.sshfs_pairs, args.sshfs_runs,
                                                  options))


def render(results, args, context):
    if "sshfs" not in context:
        return None
    options, rows = context["sshfs"]
    return "\n".join([
        "Shards on sshfs (%d nodes of this machine, each an sshfs client of one export, options: %s), "
        "%d runs each, taking turns:" % (NODES, ",".join(options) or "sshfs's own", args.sshfs_runs),
        "",
        table(rows, args.sshfs_pairs)])


def section(args):
    """The row's Markdown section, measured now."""
    context = {}
    measure(args, context)
    return render(None, args, context) or ""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_arguments(parser)
    parser.add_argument("--out", default=os.path.join(commands.REPO, "build", "bench"))
    parser.add_argument("--module-dir", default=os.path.join(commands.REPO, "build", "py", "release"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    print(section(args))


if __name__ == "__main__":
    main()
