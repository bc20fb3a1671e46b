"""Runs the launcher's unit tests under the interpreter that runs this file:
every test_*.py beside it, with the staged launcher package found through
PYTHONPATH (the build's py/<variant> folder).  Exit 0 when all pass.

Usage: run_tests.py [PATTERN]
    PATTERN: only the tests whose id (file.Class.test_name) holds it."""
import os
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)


def each_test(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            for test in each_test(item):
                yield test
        else:
            yield item


suite = unittest.defaultTestLoader.discover(here, pattern="test_*.py", top_level_dir=here)
if len(sys.argv) > 1:
    suite = unittest.TestSuite(t for t in each_test(suite) if sys.argv[1] in t.id())
result = unittest.TextTestRunner(verbosity=1).run(suite)
if not result.testsRun:
    sys.stderr.write("no tests found in %s%s\n" % (here, " for %r" % sys.argv[1] if len(sys.argv) > 1 else ""))
    sys.exit(1)
sys.exit(0 if result.wasSuccessful() else 1)
