# What starting N share processes costs under Python 2.7, two ways: N
# subprocess.Popen of a fresh interpreter that imports what a share imports
# (as the launcher starts its shares: each Popen returns once its child has
# exec'd, so they come one after another), against N os.fork of this
# process once it has imported the same (a prepared process: the children
# start with the imports done). Prints, for each way, the median of --runs
# of: the time until the last start call returned, and until every child
# had ended (each child only imports, or nothing, and exits); and the fork
# again once the process also holds a million names, as a launcher that
# has listed a million pairs does (a fork copies the page tables). Not a
# test.
#
#   PYTHONPATH=build/py/release /usr/bin/python2.7 bench/share_start_cost.py [N] [RUNS]
import os
import subprocess
import sys
import time

SHARE_IMPORTS = "import marlstone_copy.share_job"


def popen_way(n):
    started = time.time()
    with open(os.devnull, "wb") as nowhere:
        procs = [subprocess.Popen([sys.executable, "-c", SHARE_IMPORTS], stdout=nowhere, close_fds=True)
                 for _ in range(n)]
    all_started = time.time()
    for proc in procs:
        proc.wait()
    return all_started - started, time.time() - started


def fork_way(n):
    __import__("marlstone_copy.share_job")      # the prepared process
    started = time.time()
    pids = []
    for _ in range(n):
        pid = os.fork()
        if pid == 0:
            os._exit(0)
        pids.append(pid)
    all_started = time.time()
    for pid in pids:
        os.waitpid(pid, 0)
    return all_started - started, time.time() - started


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    held = []
    for name, way, hold in (("%d Popen of python2.7 importing a share's modules" % n, popen_way, 0),
                            ("%d os.fork of a process that has imported them" % n, fork_way, 0),
                            ("the same, the process holding 1,000,000 names" % (), fork_way, 1000000)):
        held.extend("2007_%06d.xml" % k for k in range(hold))
        timed = [way(n) for _ in range(runs)]
        print("%s: all started %.4f s, all ended %.4f s (median of %d)"
              % (name, median(t[0] for t in timed), median(t[1] for t in timed), runs))


if __name__ == "__main__":
    main()
