"""Timed runs: every command of a dataset copies it into a fresh
destination, round after round, the commands taking turns in an order that
rotates from round to round, so that a drift of the machine spreads over
all of them. A run is timed as a whole process (wall clock, from its start
to its reaping); its peak RSS is the largest process's of the run, as
/usr/bin/time reports it (a small process: a high-water mark outlives an
exec, so a fork of this interpreter would report its own size), and for
the launcher also its own process's high-water mark (VmHWM, read from
/proc every POLL seconds while it runs: the last reading before it
exits).

A row of the results is a dict: storage, pairs, kind, command, walls
(seconds, one a round), rss_kib (largest process), own_kib (the launcher's
own, or None)."""
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

import commands
import datasets
import storages

POLL = 0.05


def _high_water(parent, seen, stop):
    """Polls the VmHWM of the one child of /usr/bin/time (pid parent)."""
    pid = None
    while pid is None and not stop.is_set():
        try:
            with open("/proc/%d/task/%d/children" % (parent, parent)) as f:
                found = f.read().split()
            pid = int(found[0]) if found else None
        except (OSError, ValueError):
            return
        if pid is None:
            stop.wait(0.002)
    path = "/proc/%d/status" % pid
    while not stop.is_set():
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        seen[0] = max(seen[0] or 0, int(line.split()[1]))
        except (OSError, ValueError):
            return
        stop.wait(POLL)


def timed_run(name, src, dst, env, scratch):
    """(wall seconds, peak RSS KiB of the largest process, the launcher's
    own peak KiB or None) of one run of `name` into the empty dst."""
    rss_file = os.path.join(scratch, "rss")
    argv = ["/usr/bin/time", "-f", "%M", "-o", rss_file] + commands.argv(name, src, dst)
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, cwd=scratch, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seen, stop = [None], threading.Event()
    watcher = None
    if commands.is_launcher(name):
        watcher = threading.Thread(target=_high_water, args=(proc.pid, seen, stop), daemon=True)
        watcher.start()
    err = proc.stderr.read()
    proc.wait()
    wall = time.perf_counter() - start
    stop.set()
    if watcher is not None:
        watcher.join()
    if proc.returncode != 0:
        sys.exit("%s failed on %s (%d):\n%s" % (name, src, proc.returncode, err.decode(errors="replace")[-3000:]))
    with open(rss_file) as f:
        rss = int(f.read().split()[-1])
    return wall, rss, seen[0]


def time_dataset(storage, root, pairs, kind, names, runs, env, scratch):
    """The rows of names timed on a dataset of pairs of the kind in root."""
    src = datasets.make(os.path.join(root, "src-%d-%s" % (pairs, kind)), pairs, kind)
    dst = os.path.join(root, "dst")
    rows = {name: {"storage": storage, "pairs": pairs, "kind": kind, "command": name,
                   "walls": [], "rss_kib": [], "own_kib": []} for name in names}
    for run in range(runs):
        order = names[run % len(names):] + names[:run % len(names)]
        for name in order:
            shutil.rmtree(dst, ignore_errors=True)
            os.makedirs(dst)
            storages.settle(root, storage)
            wall, rss, own = timed_run(name, src, dst, env, scratch)
            rows[name]["walls"].append(wall)
            rows[name]["rss_kib"].append(rss)
            rows[name]["own_kib"].append(own)
        print("  %s, %d pairs (%s): round %d of %d" % (storage, pairs, kind, run + 1, runs),
              file=sys.stderr, flush=True)
    shutil.rmtree(dst, ignore_errors=True)
    return [rows[name] for name in names], src


class Results(object):
    """The timed rows, looked up by their dataset and command."""

    def __init__(self, rows):
        self.rows = rows
        self._by = {(r["storage"], r["pairs"], r["kind"], r["command"]): r for r in rows}

    def row(self, storage, pairs, command, kind="files"):
        return self._by.get((storage, pairs, kind, command))

    def median(self, storage, pairs, command, kind="files"):
        r = self.row(storage, pairs, command, kind)
        return statistics.median(r["walls"]) if r else None

    def round_ratios(self, row, yardstick):
        """Row's wall over the yardstick row's, round by round (the two
        ran in the same rounds)."""
        return [a / b for a, b in zip(row["walls"], yardstick["walls"])]
