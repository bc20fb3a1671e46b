"""The idiom of these tests: a table of cases run as subtests of one test,
each failure named by its case; and a scratch folder per test."""
import shutil
import tempfile
import unittest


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
