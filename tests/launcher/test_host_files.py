"""The host's locks, as other processes meet them: a folder lock waited for
while another process holds it, and a file lock refused meanwhile; and the
path limit, as the host's calls meet it; the CPUs a process may use."""
import errno
import os
import subprocess
import sys
import threading
import time

import marlstone_copy
from cases import TableTest, ended_within
from marlstone_copy import host

WINDOWS = os.name == "nt"
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(marlstone_copy.__file__)))

# Takes the lock named by argv, says so in a file, holds it until the test
# closes its standard input (the pipe the test holds), and says when it lets
# it go.
HOLDER = r'''
import os, sys
from marlstone_copy import host
kind, target, log = sys.argv[1:4]
if kind == "folder":
    held = host.FolderLock(target)
    held.__enter__()
else:
    fd = host.open_and_lock(target)
with open(log, "ab") as f:
    f.write(b"held\n")
sys.stdin.read()
with open(log, "ab") as f:
    f.write(b"let go\n")
'''


class LockTest(TableTest):

    def hold_in_child(self, kind, target):
        """Starts the holder; returns (its log, the call that lets it go)
        once it holds the lock."""
        log = os.path.join(self.scratch, "log")
        child = subprocess.Popen([sys.executable, "-c", HOLDER, kind, target, log], stdin=subprocess.PIPE,
                                 env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT))
        self.addCleanup(ended_within, child, 60)
        self.addCleanup(child.stdin.close)
        deadline = time.time() + 60
        while not (os.path.exists(log) and open(log, "rb").read()):
            self.assertIsNone(child.poll(), "the holder ended before it held the lock")
            self.assertLess(time.time(), deadline, "the holder never held the lock")
            time.sleep(0.02)
        return log, child.stdin.close

    def test_a_folder_lock_waits_for_its_holder(self):
        log, let_go = self.hold_in_child("folder", self.scratch)
        taken = []
        trying = threading.Event()

        def take():
            trying.set()
            with host.FolderLock(self.scratch):
                taken.append(open(log, "rb").read())
        taker = threading.Thread(target=take)
        taker.start()
        trying.wait(60)
        # Not taken while the holder holds it, however long that is.
        self.assertEqual(taken, [])
        let_go()
        taker.join(60)
        self.assertEqual(taken, [b"held\nlet go\n"])

    def test_a_file_lock_is_refused_while_another_holds_it(self):
        path = os.path.join(self.scratch, "list")
        open(path, "wb").close()
        _, let_go = self.hold_in_child("file", path)
        self.assertRaises(host.Busy, host.open_and_lock, path)
        let_go()


class PathLimitTest(TableTest):

    def test_the_path_limit_is_the_longest_path_the_host_takes(self):
        limit = host.path_max(self.scratch)
        if limit is None:
            self.skipTest("the host tells no path limit")
        # Folders of 200-byte names, then a file whose path has limit bytes.
        folder = self.scratch
        while len(folder) + 201 + 2 <= limit:
            folder = os.path.join(folder, "d" * 200)
            os.mkdir(folder)
        path = os.path.join(folder, "f" * (limit - len(folder) - 1))
        self.assertEqual(len(path), limit)
        open(path, "wb").close()
        if WINDOWS:
            # Windows refuses a path of MAX_PATH (260) characters; wine,
            # under which this runs, takes some longer ones: only the
            # limit's own path is tried there.
            return
        try:
            open(path + "f", "wb").close()
        except IOError as e:
            self.assertEqual(e.errno, errno.ENAMETOOLONG)
        else:
            self.fail("a path of %d bytes was taken" % (limit + 1))


class UsableCpusTest(TableTest):

    def test_a_cpu_list_counts_every_cpu_of_its_ranges(self):
        for text, count in [("0", 1), ("0-3", 4), ("0-3,8,10-11", 7), ("2,4,6", 3), ("5-5", 1)]:
            self.assertEqual(host.count_cpu_list(text), count, text)

    def test_a_process_held_to_fewer_cpus_counts_only_those(self):
        taskset = "/usr/bin/taskset"
        if WINDOWS or not os.path.exists(taskset) or host.usable_cpus() < 2:
            self.skipTest("no taskset (a Linux tool), or one CPU only")
        # One CPU of those this process may use: CPU 0 may not be one.
        cpu = open("/proc/self/status").read().split("Cpus_allowed_list:")[1].split()[0].split(",")[0].split("-")[0]
        child = subprocess.Popen(
            [taskset, "-c", cpu, sys.executable, "-c",
             "from marlstone_copy import host; print(host.usable_cpus())"],
            stdout=subprocess.PIPE, env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT))
        out = ended_within(child, 60)
        self.assertEqual(out.strip(), b"1")
