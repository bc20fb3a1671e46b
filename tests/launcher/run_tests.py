"""Runs the launcher's unit tests under the interpreter that runs this file:
every test_*.py beside it, with the staged launcher package found through
PYTHONPATH (the build's py/<variant> folder).  Exit 0 when all pass."""
import os
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
suite = unittest.defaultTestLoader.discover(here, pattern="test_*.py", top_level_dir=here)
result = unittest.TextTestRunner(verbosity=1).run(suite)
if not result.testsRun:
    sys.stderr.write("no tests found in %s\n" % here)
    sys.exit(1)
sys.exit(0 if result.wasSuccessful() else 1)
