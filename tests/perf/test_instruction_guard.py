"""The module's own cost, held to a yardstick without a stopwatch.

Callgrind counts the user-space instructions of whole runs of the module and
of a plain Python 2.7 script making the same host calls, on a small dataset
and on an empty one. Counts do not depend on the machine's load, so the
guard can be strict: per added pair (the difference of the two runs over the
number of pairs) the module must not exceed the script, and its start-up
(the empty dataset) must not exceed the script's. Each figure is the median
of a few runs: the counts still move by a few tenths of a per cent between
runs, with the time-based UUIDs and the host's allocator.

The yardstick is the script that makes the module's host calls: the
safeguarded script, which lists the destination folders, stages each copy
in a hidden folder and publishes it with os.link and os.unlink, and
flushes every record. That it still makes the module's calls is checked
first, by counting the hard links each makes a pair: a module that
publishes otherwise needs a yardstick of its own.

Measured figures belong to the benchmark (docs/benchmark.md), not here.
"""
import os
import shutil
import statistics
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "bench"))

import callgrind  # noqa: E402
import commands  # noqa: E402
import datasets  # noqa: E402

PAIRS = 300
RUNS = 3
MODULE_DIR = os.environ.get("MARLSTONE_MODULE_DIR") or os.path.join(REPO, "build", "py", "release")
# Set in the sanitizer build, whose module needs the ASan runtime first.
SANITIZER_PRELOAD = os.environ.get("MARLSTONE_CHILD_PRELOAD")

# A run of the module or of a script, counting the hard links it makes
# (its publishes) and the files it gives up (the temporaries).
COUNT_PUBLISHES = r'''
import os, sys
_counts = {"link": 0, "unlink": 0}
def _counted(name):
    real = getattr(os, name)
    def call(*args):
        _counts[name] += 1
        return real(*args)
    setattr(os, name, call)
_counted("link")
_counted("unlink")
sys.argv = sys.argv[1:]
if sys.argv[0] == "-m":
    import marlstone
else:
    execfile(sys.argv[0], {"__name__": "__main__"})
sys.stderr.write("publishes %(link)d %(unlink)d\n" % _counts)
'''


def environment():
    env = commands.environment(MODULE_DIR)
    if SANITIZER_PRELOAD:
        env["LD_PRELOAD"] = SANITIZER_PRELOAD
    return env


def publishes_per_pair(script, source, scratch):
    """(links, unlinks) a pair that the module (script "-m") or a script makes."""
    dst = os.path.join(scratch, "publishes-%s" % os.path.basename(script))
    os.makedirs(dst)
    proc = subprocess.run([commands.PYTHON, "-c", COUNT_PUBLISHES, script, source, dst],
                          env=environment(), cwd=scratch, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False, timeout=600)
    last = proc.stderr.decode(errors="replace").strip().splitlines()[-1:]
    assert proc.returncode == 0 and last and last[0].startswith("publishes "), proc.stderr
    pairs = len(os.listdir(os.path.join(source, "Annotations")))
    return tuple(int(n) / pairs for n in last[0].split()[1:])


def count(name, source, run, scratch):
    dst = os.path.join(scratch, "%s-%s-%d" % (name, os.path.basename(source), run))
    os.makedirs(dst)
    try:
        return callgrind.instructions(commands.argv(name, source, dst), environment(), scratch)
    finally:
        shutil.rmtree(dst, ignore_errors=True)


def test_module_costs_no_more_per_pair_than_its_yardstick(tmp_path):
    scratch = str(tmp_path)
    empty = datasets.make(os.path.join(scratch, "empty"), 0)
    small = datasets.make(os.path.join(scratch, "small"), PAIRS)
    assert callgrind.available(), "valgrind is missing: scripts/setup.sh installs it"
    try:
        count("module", empty, 0, scratch)
    except RuntimeError as exc:
        if SANITIZER_PRELOAD:
            pytest.skip("valgrind cannot run the sanitizer build's module: %s" % str(exc)[-300:])
        raise

    four = datasets.make(os.path.join(scratch, "four"), 4)
    module_calls = publishes_per_pair("-m", four, scratch)
    script_calls = publishes_per_pair(commands.SAFEGUARDED, four, scratch)
    assert module_calls == script_calls == (2, 2), \
        "links and unlinks a pair: module %r, safeguarded script %r" % (module_calls, script_calls)
    yardstick = "safeguarded"
    names = sorted({"module", yardstick, "reference"})

    runs = [(name, source, run) for name in names for source in (empty, small) for run in range(RUNS)]
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        counted = list(pool.map(lambda job: count(*job, scratch), runs))
    median = {}
    for (name, source, _), value in zip(runs, counted):
        median.setdefault((name, source), []).append(value)
    median = {key: statistics.median(values) for key, values in median.items()}
    startup = {name: median[(name, empty)] for name in names}
    per_pair = {name: (median[(name, small)] - median[(name, empty)]) / PAIRS for name in names}

    shown = "\n".join("%-12s start-up %12.0f   per added pair %10.1f   module/this %.4f"
                      % (name, startup[name], per_pair[name], per_pair["module"] / per_pair[name])
                      for name in names)
    print("callgrind, %d pairs, median of %d; yardstick: %s\n%s" % (PAIRS, RUNS, yardstick, shown))
    assert per_pair["module"] <= per_pair[yardstick], shown
    assert startup["module"] <= startup[yardstick], shown
