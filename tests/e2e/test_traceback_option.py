"""The option `cline_in_traceback` of the shared module "marlstone_runtime",
end to end: how it changes the failure's traceback entry, how it is created,
and that a runtime-options module that already exists is left as it is.

With the option on, the entry's function name carries the place of the
failing call in this project's source: "init marlstone (FILE:LINE)", FILE
relative to the source root. Each such place is checked against the source:
the named line must be a failure point of the failing step.
"""
import os
import re

import pytest

import faults
import harness
from on_disk import make_dataset
from step_table import step
from tables import table_params

PLAIN = "init marlstone"
WITH_PLACE = re.compile(r"init marlstone \((?P<file>[^():]+):(?P<line>\d+)\)")

# Python 2: the option as the import left it.
EPILOGUE = r'''
_rt = sys.modules.get("marlstone_runtime")
report["runtime_present"] = _rt is not None
report["has_option"] = _rt is not None and "cline_in_traceback" in _rt.__dict__
if report["has_option"]:
    _v = _rt.__dict__["cline_in_traceback"]
    report["option_is_false"] = _v is False
    report["option_repr"] = repr(_v)
'''


def set_option(source):
    """Prelude: a fresh "marlstone_runtime" with the option bound to `source`."""
    return ("import types\n_rt = types.ModuleType('marlstone_runtime')\n"
            "_rt.cline_in_traceback = %s\nsys.modules['marlstone_runtime'] = _rt\n" % source)


# The ways the import fails here: id, step, the exception's type and errno,
# whether the source dataset exists, argv (SRC and DST stand for the run's
# folders), prelude lines that draw on the library of faults (DST is the
# destination's path there).
FAILURES = [
    ("argv", step.read_from_dir, "IndexError", None, False, ["prog"], ""),  # before any folder exists
    ("open removed", step.resolve_open, "NameError", None, False, None, "del _bi.open"),  # in start-up
    ("open refuses", step.open_rename_list, "IOError", 13, False, None,  # in the job
     "fault(_bi, 'open', ends_with('rename.txt'), nth=None, "
     "error=lambda p, *rest: IOError(13, 'refused', p))"),
    ("no annotations", step.list_names, "OSError", 2, False, None, ""),  # the source listing
    # a listing of the destination (an OSError there only moves the name
    # check to the disk)
    ("destination unlisted", step.list_names, "RuntimeError", None, True, None,
     "fault(_os, 'listdir', lambda p: p.startswith(DST), nth=None, "
     "error=lambda p: RuntimeError('refused'))"),
    ("stdout missing", step.print_progress, "RuntimeError", None, True, None, "del _sys.stdout"),
]
FAILING = {row[0]: row[1:] for row in FAILURES}
STEP = {name: row[0] for name, row in FAILING.items()}


def failing_run(tmp_path, failure, prelude="", epilogue=""):
    """Runs one failing import; `failure` names the way it fails."""
    failing, type_name, errno, with_source, argv, fault = FAILING[failure]
    src, dst = str(tmp_path / "src"), str(tmp_path / "dst")
    if with_source:
        make_dataset(src, ["a"])
    argv = [{"SRC": src, "DST": dst}.get(a, a) for a in (argv or ["prog", "SRC", "DST"])]
    injected = faults.prelude("DST = %r" % dst, fault)
    outcome = harness.run_job(argv, prelude=prelude + injected, epilogue=EPILOGUE + epilogue)
    outcome.expect_error(type_name, failing)
    assert outcome.error["errno"] == errno, outcome.describe()
    assert len(outcome.marlstone_entries) == 1, outcome.describe()
    return outcome


def entry_of(outcome, failure):
    filename, line, function = outcome.marlstone_entries[0]
    assert (filename, line) == (harness.MODULE_FILE, STEP[failure]), outcome.describe()
    return function


def named_place(function, failing):
    """(file, line) named by the entry's function name, after checking that
    it is a failure point of the step `failing` in the project's source."""
    m = WITH_PLACE.fullmatch(function)
    assert m, function
    rel, line = m.group("file"), int(m.group("line"))
    assert not os.path.isabs(rel) and ".." not in rel.split("/"), rel
    assert rel.split("/")[0] in ("module", "job", "runtime"), rel
    with open(harness.REPO / rel, encoding="utf-8") as f:
        lines = f.read().split("\n")
    assert 1 <= line <= len(lines), (rel, line)
    assert re.search(r"\bMARLSTONE_FAIL\(%s\)" % failing.name, lines[line - 1]), (rel, line, lines[line - 1])
    return rel, line


@pytest.mark.parametrize("failure", ["argv", "stdout missing"])
def test_absent_option_is_created_as_false(tmp_path, failure):
    outcome = failing_run(tmp_path, failure, prelude=(
        "report['runtime_before'] = 'marlstone_runtime' in sys.modules\n"))
    assert entry_of(outcome, failure) == PLAIN
    assert outcome.report["runtime_before"] is False
    assert outcome.report["runtime_present"] and outcome.report["has_option"], outcome.report
    assert outcome.report["option_is_false"] is True, outcome.report


TRUE_OPTIONS = [
    # id, the option's value (Python 2 source), the failure
    ("True", "True", "argv"),
    ("1", "1", "argv"),
    ("'yes'", "'yes'", "argv"),
    ("[0]", "[0]", "argv"),
    ("'yes'-stdout missing", "'yes'", "stdout missing"),
]


@pytest.mark.parametrize("value,failure", table_params(TRUE_OPTIONS))
def test_a_true_option_names_the_failing_place(tmp_path, value, failure):
    outcome = failing_run(tmp_path, failure, prelude=set_option(value))
    named_place(entry_of(outcome, failure), STEP[failure])
    # The report reads the option and leaves it as it was.
    assert outcome.report["option_repr"] == repr(eval(value)).encode(), outcome.report


@pytest.mark.parametrize("failure", ["open removed", "no annotations", "stdout missing"])
def test_the_place_is_that_of_the_failing_step(tmp_path, failure):
    outcome = failing_run(tmp_path, failure, prelude=set_option("True"))
    named_place(entry_of(outcome, failure), STEP[failure])
    assert outcome.report["option_repr"] == b"True", outcome.report


# Two ways to fail at one step, through different failure points.
SAME_STEP = [
    ("open removed-open refuses", "open removed", "open refuses"),
    ("no annotations-destination unlisted", "no annotations", "destination unlisted"),
]


@pytest.mark.parametrize("first,second", table_params(SAME_STEP))
def test_distinct_failure_points_name_distinct_places(tmp_path, first, second):
    places = []
    for k, failure in enumerate((first, second)):
        outcome = failing_run(tmp_path / str(k), failure, prelude=set_option("True"))
        places.append(named_place(entry_of(outcome, failure), STEP[failure]))
    assert places[0] != places[1], places


FALSE_OPTIONS = [
    # id, the option's value (Python 2 source), the failure
    ("False", "False", "no annotations"),
    ("0", "0", "no annotations"),
    ("''", "''", "no annotations"),
    ("None", "None", "no annotations"),
    ("[]", "[]", "no annotations"),
    ("False-stdout missing", "False", "stdout missing"),
    ("0-stdout missing", "0", "stdout missing"),
]


@pytest.mark.parametrize("value,failure", table_params(FALSE_OPTIONS))
def test_a_false_option_leaves_the_plain_name(tmp_path, value, failure):
    outcome = failing_run(tmp_path, failure, prelude=set_option(value))
    assert entry_of(outcome, failure) == PLAIN
    assert outcome.report["option_repr"] == repr(eval(value)).encode(), outcome.report


def test_an_option_whose_truth_test_raises_counts_as_off(tmp_path):
    prelude = set_option("None") + (
        "class Undecided(object):\n"
        "    calls = 0\n"
        "    def __nonzero__(self):\n"
        "        Undecided.calls += 1\n"
        "        raise ZeroDivisionError('undecided')\n"
        "_rt.cline_in_traceback = Undecided()\n")
    outcome = failing_run(tmp_path, "argv", prelude=prelude,
                          epilogue="report['calls'] = Undecided.calls\n")
    assert outcome.report["calls"] == 1
    assert entry_of(outcome, "argv") == PLAIN
    # The failure's own exception, with nothing of the truth test in it.
    assert (outcome.error["type"], outcome.error["message"]) == ("IndexError", "list index out of range")
    assert [e[2] for e in outcome.error["traceback"]] == ["_run", PLAIN], outcome.describe()


# Python 2: a runtime-options module made before the import, with attributes
# of its own, and what the import made of it.
EXISTING = r'''
import types
_pre = types.ModuleType("marlstone_runtime")
_pre.shared = [1, 2]
_pre.note = "kept"
%s
sys.modules["marlstone_runtime"] = _pre
_before = dict(_pre.__dict__)
'''
EXISTING_AFTER = r'''
_now = sys.modules.get("marlstone_runtime")
report["same_object"] = _now is _pre
report["added"] = sorted(unicode(k) for k in _now.__dict__ if k not in _before)
report["changed"] = sorted(unicode(k) for k in _before if _now.__dict__.get(k, _before) is not _before[k])
report["shared"] = _pre.shared
'''


EXISTING_CASES = [
    # id, the option as the prelude sets it, the failure (None: success),
    # what the import adds, the failure's entry
    # no option: the failure report adds it as False, nothing else changes
    ("no option-argv", "", "argv", ["cline_in_traceback"], "plain"),
    # option on: used as found
    ("option on-stdout missing", "_pre.cline_in_traceback = True", "stdout missing", [], "place"),
    # a successful import reads nothing and adds nothing
    ("no option-success", "", None, [], None),
    ("option off-success", "_pre.cline_in_traceback = False", None, [], None),
]


@pytest.mark.parametrize("option,failure,added,entry", table_params(EXISTING_CASES))
def test_an_existing_runtime_module_is_kept(tmp_path, option, failure, added, entry):
    prelude = EXISTING % option
    if failure is None:
        src = make_dataset(str(tmp_path / "src"), ["a"])
        outcome = harness.run_job(["prog", src, str(tmp_path / "dst")], prelude=prelude,
                                  epilogue=EXISTING_AFTER)
        outcome.expect_ok()
    else:
        outcome = failing_run(tmp_path, failure, prelude=prelude, epilogue=EXISTING_AFTER)
        function = entry_of(outcome, failure)
        if entry == "plain":
            assert function == PLAIN
        else:
            named_place(function, STEP[failure])
    report = outcome.report
    assert report["same_object"] is True, report
    assert report["added"] == added, report
    assert report["changed"] == [], report
    assert report["shared"] == [1, 2], report
