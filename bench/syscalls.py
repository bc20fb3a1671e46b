"""System calls per pair, counted with strace: each command runs on two
datasets in memory (--pairs, 1,000 and 5,000 pairs by default), every
process traced to a file of its own (strace -ff), and each process is
given a role by what it runs: the launcher, a share (forked from the
launcher, which runs nothing of its own, or started afresh), the module
or a script, or another program (ldconfig, which the uuid module runs at
its import). Per pair is the difference of the two runs' counts over the
difference of their pairs, so start-up counts nothing; a share's row sums
all shares. Also the calls that put data on disk (fsync, fdatasync,
syncfs, sync_file_range) of each whole run. Not a test: it prints figures.

    python3 bench/syscalls.py [--pairs 1000,5000] [--commands module,reference,default,jobs-8] [--top 12]
"""
import argparse
import collections
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

import commands
import datasets

SYNC_CALLS = ("fsync", "fdatasync", "syncfs", "sync_file_range", "sync")
_CALL = re.compile(r"^(?:\d+ )?([a-z_0-9]+)\(")
_RESUMED = re.compile(r"^(?:\d+ )?<\.\.\. ([a-z_0-9]+) resumed>")


def role_of(argv_line):
    """A process's role, from its execve line."""
    if "marlstone_copy.run.share_process" in argv_line or "share_process.py" in argv_line:
        return "share"
    if "marlstone_copy" in argv_line:
        return "launcher"
    if "import marlstone" in argv_line:
        return "module"
    if "marlstone_reference" in argv_line:
        return "reference script"
    if "ldconfig" in argv_line:
        return "ldconfig (uuid's import)"
    return "other: " + argv_line[:60]


def count_calls(trace):
    """(role, Counter of system calls) of one process's trace file."""
    calls = collections.Counter()
    role = None
    with open(trace, errors="replace") as f:
        for line in f:
            if line.startswith(("+++", "---")) or _RESUMED.match(line):
                continue
            found = _CALL.match(line)
            if not found:
                continue
            name = found.group(1)
            if name == "execve" and "= 0" in line or (name == "execve" and role is None):
                role = role_of(line)
            calls[name] += 1
    # A process that never exec'd is a fork of the launcher: a share.
    return role or "share", calls


def traced(name, src, dst, env, work):
    """{role: Counter} summed over the processes of one traced run."""
    prefix = os.path.join(work, "trace")
    argv = ["strace", "-f", "-ff", "-qq", "-s", "200", "-o", prefix] + commands.argv(name, src, dst)
    done = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit("%s failed under strace:\n%s" % (name, done.stderr.decode(errors="replace")[-2000:]))
    by_role = collections.defaultdict(collections.Counter)
    processes = collections.Counter()
    for trace in glob.glob(prefix + ".*"):
        role, calls = count_calls(trace)
        by_role[role].update(calls)
        processes[role] += 1
        os.unlink(trace)
    return by_role, processes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pairs", default="1000,5000", help="the two dataset sizes (default %(default)s)")
    parser.add_argument("--commands", default="module,reference,default,jobs-8",
                        help="commands of bench/commands.py (default %(default)s)")
    parser.add_argument("--top", type=int, default=12, help="system calls listed per role (default %(default)s)")
    parser.add_argument("--memory-dir", default="/dev/shm")
    parser.add_argument("--module-dir", default=os.path.join(commands.REPO, "build", "py", "release"))
    args = parser.parse_args()
    small, large = sorted(int(n) for n in args.pairs.split(","))
    env = commands.environment(args.module_dir)
    work = tempfile.mkdtemp(prefix="marlstone-syscalls-", dir=args.memory_dir)
    try:
        sources = {n: datasets.make(os.path.join(work, "src-%d" % n), n) for n in (small, large)}
        for name in args.commands.split(","):
            counted = {}
            for n, src in sources.items():
                dst = os.path.join(work, "dst")
                shutil.rmtree(dst, ignore_errors=True)
                os.makedirs(dst)
                counted[n] = traced(name, src, dst, env, work)
            report(name, counted, small, large, args.top)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def report(name, counted, small, large, top):
    print("\n### %s\n" % commands.label(name))
    print("| process | processes | calls per pair | calls at %s pairs | put on disk (fsync, syncfs, ...) at %s / %s |"
          % ("{:,}".format(large), "{:,}".format(small), "{:,}".format(large)))
    print("|---|---:|---:|---:|---:|")
    roles = sorted(set(counted[small][0]) | set(counted[large][0]))
    for role in roles:
        a, b = counted[small][0].get(role, collections.Counter()), counted[large][0].get(role, collections.Counter())
        per_pair = (sum(b.values()) - sum(a.values())) / (large - small)
        syncs = lambda c: sum(c[s] for s in SYNC_CALLS)
        print("| %s | %d | %.1f | %s | %d / %d |" % (role, counted[large][1][role], per_pair,
                                                    "{:,}".format(sum(b.values())), syncs(a), syncs(b)))
    for role in roles:
        a, b = counted[small][0].get(role, collections.Counter()), counted[large][0].get(role, collections.Counter())
        per = {call: (b[call] - a[call]) / (large - small) for call in set(a) | set(b)}
        listed = sorted(((v, c) for c, v in per.items() if v >= 0.05), reverse=True)[:top]
        if listed:
            print("\n%s, per pair: %s" % (role, ", ".join("%s %.2f" % (c, v) for v, c in listed)))


if __name__ == "__main__":
    main()
