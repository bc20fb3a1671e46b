"""The idiom of these tests: a table of cases run as subtests of one test,
each failure named by its case; a scratch folder per test; and the one
wait on a child, which has a deadline (Python 2's subprocess has none)."""
import shutil
import tempfile
import threading
import time
import unittest


def ended_within(child, seconds):
    """Waits for the started child to end, reading its piped stdout, if
    any; kills it after `seconds` and fails then.  Returns its stdout."""
    out = []
    reader = None
    if child.stdout is not None:
        reader = threading.Thread(target=lambda: out.append(child.stdout.read()))
        reader.daemon = True
        reader.start()
    deadline = time.time() + seconds
    while child.poll() is None and time.time() < deadline:
        time.sleep(0.01)
    if child.poll() is None:
        child.kill()
        child.wait()
        raise AssertionError("the child %r still ran after %d s, and was killed" % (child.pid, seconds))
    if reader is not None:
        reader.join(seconds)
    return out[0] if out else b""


class TableTest(unittest.TestCase):
    """A test case with each_case(table, check): check(*row[1:]) for every
    row, a failure naming its row's id (row[0]); and self.scratch, a fresh
    folder removed after the test."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="marlstone-launcher-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def each_case(self, table, check):
        failed = []
        for row in table:
            try:
                check(*row[1:])
            except AssertionError as e:
                failed.append("%s: %s" % (row[0], e))
        if failed:
            self.fail("\n".join(failed))
