"""Reference discipline of the job, counted by the debug host.

The host's total reference count (after a collection) is taken before the
import and after it, for the same case at two sizes; the growth per pair is
the difference of the two growths over the difference of the sizes, so that
everything a run makes once (the module, its tables, the imported modules)
drops out. What must stay per pair is what the job keeps on purpose: the
listing holds one reference per name. The yardstick is the reference script,
measured the same way in the same test, which also meets the host's own
caches that grow with the input. A reference kept or dropped per pair by the
module shows as a whole reference per pair above the script.

The failures are injected at the last pair, so that every earlier pair has
run the whole success path and the failure path runs with the most held.
The harness keeps the script's namespace alive after a failure, as the host
keeps a failed extension module's, so each case is compared like for like.
"""
import pytest

import faults
from fake_uuid import uuid_prelude
from harness import HOST, run_job
from on_disk import make_dataset
from step_table import step
from tables import table_params

pytestmark = pytest.mark.skipif(not HOST.debug, reason="the release host has no sys.gettotalrefcount")

SIZES = (500, 1500)
# References per pair by which the module may differ from the script.
ALLOWANCE = 0.02

COUNT_BEFORE = r'''
import gc, sys
gc.collect()
_refs_before = sys.gettotalrefcount()
'''

COUNT_AFTER = r'''
import gc, sys
gc.collect()
report["refs"] = sys.gettotalrefcount() - _refs_before
'''

# (case, the fault at pair n of n, drawn from the library of faults, as a
# template of n; expected exception type, step line)
CASES = [
    ("success", "", None, None),
    # shutil.copy fails at its call number 2 * n: the image of pair n.
    ("image copy of the last pair",
     "fault(_shutil, 'copy', nth=2 * %(n)d, "
     "error=lambda src, dst: IOError(28, 'No space left on device', dst))", "IOError", step.copy_image),
    # A standard output that drops what it is given and refuses the
    # progress line of pair n.
    ("progress line of the last pair",
     "_sys.stdout = Out(error=lambda text: IOError(5, 'Input/output error'), "
     "refuses=lambda text: text.startswith('%(n)d/%(n)d '))", "IOError", step.print_progress),
]


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    """One source dataset per size, shared by every case."""
    root = tmp_path_factory.mktemp("ref-sources")
    return {n: make_dataset(str(root / ("src%d" % n)), ["pair%05d" % k for k in range(n)])
            for n in SIZES}


def growth(source, dest, n, injection, error_type, step_line, reference):
    """Total reference count after the run less before it, in the child."""
    prelude = uuid_prelude([0x30000000]) + faults.prelude(injection % {"n": n}) + COUNT_BEFORE
    outcome = run_job(["marlstone", source, dest], prelude=prelude, epilogue=COUNT_AFTER,
                      reference=reference)
    if error_type is None:
        outcome.expect_ok()
    else:
        outcome.expect_error(error_type, step_line)
    return outcome.report["refs"]


def per_pair(tmp_path, sources, who, case):
    injection, error_type, step_line = case
    small, large = SIZES
    counts = [growth(sources[n], str(tmp_path / ("%s-%d" % (who, n))), n, injection,
                     error_type, step_line, who == "script")
              for n in SIZES]
    return (counts[1] - counts[0]) / float(large - small), counts


@pytest.mark.parametrize("injection,error_type,step_line", table_params(CASES))
def test_growth_per_pair_no_more_than_the_script(tmp_path, sources, injection, error_type, step_line,
                                                  record_property):
    case = (injection, error_type, step_line)
    module_rate, module_counts = per_pair(tmp_path, sources, "module", case)
    script_rate, script_counts = per_pair(tmp_path, sources, "script", case)
    record_property("module_per_pair", module_rate)
    record_property("script_per_pair", script_rate)
    detail = ("module grew %r refs at sizes %r (%.4f per pair), script %r (%.4f per pair)"
              % (module_counts, SIZES, module_rate, script_counts, script_rate))
    assert module_rate <= script_rate + ALLOWANCE, detail
    # Fewer than the script: a reference released that the module did not own.
    assert module_rate >= script_rate - ALLOWANCE, detail
    # The listing alone keeps a reference per name: a script that grows by
    # less than that was not measured over the job.
    assert script_rate >= 1.0, detail


# After the harness's own failed import, the epilogue imports the module
# anew, again and again, each time after dropping it from sys.modules: every
# repeat runs start-up again and fails at the same step. The total is taken
# over 50 repeats, after a few that warm the host's caches; one more repeat
# then shows what the importer sees.
REPEAT_FAILED_IMPORT = r'''
import gc, sys

def _import_again():
    sys.modules.pop("marlstone", None)
    try:
        __import__("marlstone")
    except IndexError:
        tb = sys.exc_info()[2]
        entries = []
        while tb is not None:
            code = tb.tb_frame.f_code
            if code.co_filename == "marlstone.py":
                entries.append([code.co_filename, tb.tb_lineno, code.co_name])
            tb = tb.tb_next
        return entries
    finally:
        sys.exc_clear()
    raise AssertionError("the import did not fail")

for _k in range(5):
    _import_again()
gc.collect()
_before = sys.gettotalrefcount()
for _k in range(50):
    _import_again()
del _k
gc.collect()
report["refs"] = sys.gettotalrefcount() - _before
report["entries"] = _import_again()
report["option"] = repr(sys.modules["marlstone_runtime"].cline_in_traceback)
'''


def test_repeated_failed_imports_release_what_each_start_up_made(tmp_path):
    outcome = run_job(["marlstone"], epilogue=REPEAT_FAILED_IMPORT).expect_error("IndexError",
                                                                               step.read_from_dir)
    detail = outcome.describe()
    # A start-up that kept its values would leave them behind at every repeat.
    assert outcome.report["refs"] <= 5, detail
    # Each repeat still reports its step, and the option made by the first
    # report is the one the later ones read.
    assert outcome.report["entries"] == [[b"marlstone.py", step.read_from_dir, b"init marlstone"]], detail
    assert outcome.report["option"] == b"False", detail
