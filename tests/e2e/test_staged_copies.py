"""Copies staged, then published whole: what kills at random moments leave,
runs started together into one destination (made at the same moment or
standing), names taken at publish time, a file system without hard links,
and what a pair that stops part-way leaves.

Each copy is written to a temporary in a hidden folder of the run's own
(`.marlstone-<pid>-<n>`) inside its destination folder, and only a whole
pair is given its final names, the image first, by a call that refuses a
name that exists. Names standing before the run, or appearing after the
job listed the destination, are in test_taken_names.py."""
import os
import random
import re
import signal

import pytest

import faults
from child_control import Child
from fake_uuid import CALLS, hexname, random_uuid_prelude, uuid_prelude
from harness import host_join, needs, on_host, run_job
from nothing_lost import STAGING, check_nothing_lost, listing, read_records
from on_disk import fs, make_dataset, tree
from stress import rounds
from step_table import step
from tables import table_params

JOB = b"marlstone"
X, Y = 0x0000aaaa, 0x0000bbbb


def copy_paths(new):
    """The paths of a pair's two copies, under its new name."""
    return ["Annotations/%s.xml" % os.fsdecode(new), "JPEGImages/%s.jpg" % os.fsdecode(new)]


# --- kills at random moments ---------------------------------------------------

KILL_PAIRS = 300


def big_image(name):
    # 100 to 300 KiB, so that a copy takes many chunks and a kill often
    # lands inside one; every image starts with its own name.
    raw = os.fsencode(name)
    return (raw * (1 + (100 + int(name[3:]) * 37 % 200) * 1024 // len(raw)))


# (id, runs started together into one destination, each with its own
# prefix): 12 rounds alone and 6 rounds of three, 30 kills in all at the
# full stress.
KILL_ROUNDS = [("alone %d" % k, 1) for k in range(rounds(12))] + \
    [("beside two others %d" % k, 3) for k in range(rounds(6))]


@pytest.fixture(scope="module")
def kill_source(tmp_path_factory):
    root = tmp_path_factory.mktemp("kill-source") / "src"
    return make_dataset(str(root), ["img%04d" % k for k in range(KILL_PAIRS)], jpg=big_image)


@pytest.fixture(scope="module")
def max_delay(kill_source, tmp_path_factory):
    """Half the time that a whole run of kill_source takes on the host under
    test, from its prelude (where a kill's delay starts) to its end: the
    Windows host under wine takes many times as long as the Linux one, and
    a kill drawn after the end would prove nothing."""
    dst = tmp_path_factory.mktemp("timed") / "dst"
    out = run_job([JOB, fs(kill_source), fs(dst)], prelude=TIMED, epilogue=TIMED_EPILOGUE)
    return out.expect_ok().report["seconds"] / 2


TIMED = "import time as _timer\n_began = _timer.time()\n"
TIMED_EPILOGUE = "report['seconds'] = _timer.time() - _began\n"


# A round whose runs did not all die before their end (the machine ran them
# faster than the timed run) is made again into a fresh destination, with
# the delays drawn from a range half as long, at most this many times.
KILL_ATTEMPTS = 4


def killed_runs(kill_source, dst, prefixes, max_delay, rng):
    """Runs the round's children, each killing itself at a moment of its own
    (whatever the machine's load does to the test's own timing); the pids
    of the runs, or None when one of them ended before its kill."""
    children = [Child([JOB, fs(kill_source), fs(dst), p], prelude=KILL_ITSELF % rng.uniform(0, max_delay))
                for p in prefixes]
    outs = [child.finish() for child in children]
    for out in outs:
        if out.ok:     # the whole job done before the kill: a moment missed
            return None
        assert out.returncode == KILLED, out.describe()
    return [int(PID_LINE.search(out.stderr).group(1)) for out in outs]


@pytest.mark.parametrize("runs", table_params(KILL_ROUNDS))
def test_a_kill_at_any_moment_leaves_only_whole_copies(tmp_path, kill_source, max_delay, runs):
    rng = random.Random()
    prefixes = [b"r%d_" % k for k in range(runs)]
    for attempt in range(KILL_ATTEMPTS):
        dst = tmp_path / ("dst%d" % attempt)
        pids = killed_runs(kill_source, dst, prefixes, max_delay / 2 ** attempt, rng)
        if pids:
            break
    assert pids, "in %d attempts, a run always ended before its kill" % KILL_ATTEMPTS

    order = listing(kill_source)
    after = tree(dst)
    owned = {k: {rel for rel in after if belongs(rel, prefixes[k], pids[k])} for k in range(runs)}
    stray = set(after) - set().union(*owned.values()) - {"Annotations", "JPEGImages"}
    assert not stray, "entries no run made: %r" % sorted(stray)
    for k in range(runs):
        # What the other runs made counts as standing before this one.
        others = {rel: v for rel, v in after.items() if rel not in owned[k]}
        check_nothing_lost(kill_source, dst, order, others, list_name=prefixes[k] + b"rename.txt",
                           prefix=prefixes[k], temporaries_ok=True)


# Python 2 prelude: the run's pid as the host knows it (its staging
# folders carry it) on stderr, and a thread that sends the run SIGKILL after
# the given seconds. It runs whenever the job lets the host switch threads:
# inside every host call that reads, writes, links or removes a file, and
# between the host's own Python lines, so the moments fall anywhere in a
# pair. The Windows host has no SIGKILL: its os.kill ends the process with
# TerminateProcess, the signal number becoming the exit code.
KILL_ITSELF = r'''
import os as _o, signal as _s, sys as _y, threading as _t, time as _tm
_y.stderr.write("pid %%d\n" %% _o.getpid())
_y.stderr.flush()
def _kill_after(seconds):
    _tm.sleep(seconds)
    _o.kill(_o.getpid(), getattr(_s, "SIGKILL", 9))
_killer = _t.Thread(target=_kill_after, args=(%r,))
_killer.daemon = True
_killer.start()
'''
PID_LINE = re.compile(rb"^pid ([0-9]+)\r?$", re.M)
KILLED = on_host(-signal.SIGKILL, 9)


def belongs(rel, prefix, pid):
    """Whether `rel` is a run's own: its rename list, a copy under a name of
    its prefix, or its staging folder and temporary."""
    parts = os.fsencode(rel).split(b"/")
    if parts == [prefix + b"rename.txt"]:
        return True
    if len(parts) < 2:
        return False
    if len(parts) == 2 and parts[1].startswith(prefix) and not STAGING.fullmatch(parts[1]):
        return True
    return STAGING.fullmatch(parts[1]) is not None and parts[1].startswith(b".marlstone-%d-" % pid)


# --- runs started together -------------------------------------------------------

RUNS = 4
PAIRS = 250


def test_runs_started_together_never_replace_a_file(tmp_path):
    # One destination for the copies, reached by every run through links, so
    # that each run keeps a rename list of its own.
    shared = tmp_path / "shared"
    (shared / "Annotations").mkdir(parents=True)
    (shared / "JPEGImages").mkdir()
    names = ["img%04d" % k for k in range(PAIRS)]
    runs = []
    for run in range(RUNS):
        tag = b"run %d " % run
        src = make_dataset(str(tmp_path / ("src%d" % run)), names,
                           xml=lambda n, tag=tag: tag + os.fsencode(n) + b".xml",
                           jpg=lambda n, tag=tag: tag + os.fsencode(n) * 64)
        dst = tmp_path / ("dst%d" % run)
        dst.mkdir()
        for folder in ("Annotations", "JPEGImages"):
            os.symlink(os.path.join("..", "shared", folder), str(dst / folder))
        runs.append((src, dst))

    # uuid1() draws at random from a small range, a seed for each run, so
    # that runs started together draw each other's names often.
    children = [Child([JOB, fs(src), fs(dst)], prelude=random_uuid_prelude(run))
                for run, (src, dst) in enumerate(runs)]
    outcomes = [child.finish() for child in children]
    for out in outcomes:
        out.expect_ok()

    lists = [(dst / "rename.txt").read_bytes() for _, dst in runs]
    orders = [listing(src) for src, _ in runs]
    given = [read_records(data, order)[0] for data, order in zip(lists, orders)]
    copies = tree(shared)
    for run, (src, _) in enumerate(runs):
        # The other runs' copies count as standing before this one's: each
        # record names whole copies of its own run's pair, no file took the
        # place of another, and nothing else stands there.
        others = {rel: copies[rel] for k, records in enumerate(given) if k != run
                  for _, new in records for rel in copy_paths(new)}
        records, in_flight = check_nothing_lost(src, shared, orders[run], others, data=lists[run])
        assert (len(records), in_flight) == (PAIRS, {})
    news = [new for records in given for _, new in records]
    assert len(set(news)) == len(news), "a name given to two runs"


FRESH_RUNS = 6


@pytest.mark.parametrize("round_", range(5))
def test_runs_into_a_destination_made_at_the_same_moment(tmp_path, round_):
    src = make_dataset(str(tmp_path / "src"), ["a", "b", "c"])
    dst = tmp_path / "new" / "deeper" / "dst"
    prefixes = [b"r%d_" % k for k in range(FRESH_RUNS)]
    children = [Child([JOB, fs(src), fs(dst), p]) for p in prefixes]
    for child in children:
        child.finish().expect_ok()
    order = listing(src)
    made = tree(dst)
    for p in prefixes:
        others = {rel: v for rel, v in made.items()
                  if not os.path.basename(rel).startswith(os.fsdecode(p))}
        records, in_flight = check_nothing_lost(src, dst, order, others, list_name=p + b"rename.txt",
                                                prefix=p)
        assert (len(records), in_flight) == (len(order), {})


def test_a_folder_made_by_another_run_between_test_and_make(tmp_path):
    # The folder appears right before the job's makedirs, which then finds
    # it standing.
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    out = run_job([JOB, fs(src), fs(dst)], prelude=faults.prelude(
        "_real_makedirs = _os.makedirs",
        "fault(_os, 'makedirs', nth=None, action=lambda p, *rest: _real_makedirs(p))"))
    out.expect_ok()
    records, in_flight = check_nothing_lost(src, dst, listing(src), {})
    assert (len(records), in_flight) == (1, {})


# --- names taken at publish time, file systems without hard links ------------------

def planted_after_listing(dst, rels):
    """Prelude lines: right after the job lists dst/JPEGImages, files appear
    at `rels` (under dst)."""
    plants = [host_join(str(dst), *rel.split("/")) for rel in rels]
    return ("def _plant(*args):\n"
            "    for path in %r:\n"
            "        f = open(path, 'wb')\n"
            "        f.write('planted')\n"
            "        f.close()\n"
            "after_call(_os, 'listdir', args_are(%r), _plant)"
            % (plants, host_join(str(dst), "JPEGImages")))


COPIES = ("_copies = []\n"
          "after_call(_shutil, 'copy', lambda *a: True, lambda *a: _copies.append(a))")
COPIES_EPILOGUE = CALLS + "report['copies'] = len(_copies)\nreport['to_file'] = module.to_file\n"

# Hooks that change how names are given.
NO_LINKS = "fault(_os, 'link', nth=None, error=lambda a, b: OSError(errno.EPERM, 'Operation not permitted', b))"
# A host without os.link, whose os.rename refuses an existing target: the
# Windows host itself, and a host with os.link made to act as it does.
RENAME_ONLY = ("if hasattr(_os, 'link'):\n"
               "    del _os.link\n"
               "    _real_rename = _os.rename\n"
               "    def _rename(a, b):\n"
               "        if _os.path.lexists(b):\n"
               "            raise OSError(errno.EEXIST, 'File exists', b)\n"
               "        return _real_rename(a, b)\n"
               "    install(_os, 'rename', _rename)")

# id, the hook, what the way needs of the host (harness.needs)
WAYS = [("hard links", "", "os.link"), ("no hard links", NO_LINKS, "os.link"),
        ("no os.link", RENAME_ONLY, None)]
TAKEN_LATE = [
    ("nothing taken", ()),
    ("annotation taken", ("Annotations/%s.xml" % hexname(X),)),
    ("image taken", ("JPEGImages/%s.jpg" % hexname(X),)),
    ("both taken", ("Annotations/%s.xml" % hexname(X), "JPEGImages/%s.jpg" % hexname(X))),
]


@pytest.mark.parametrize("planted", table_params(TAKEN_LATE))
@pytest.mark.parametrize("way,way_needs", table_params(WAYS))
def test_a_name_taken_at_publish_is_drawn_again(tmp_path, way, way_needs, planted):
    if way_needs:
        needs(way_needs)
    src = make_dataset(str(tmp_path / "src"), ["a", "b"])
    dst = tmp_path / "dst"
    (dst / "Annotations").mkdir(parents=True)
    (dst / "JPEGImages").mkdir()
    before = {rel: b"planted" for rel in planted}
    prelude = uuid_prelude([X, Y]) + faults.prelude("import errno", way, COPIES,
                                                    planted_after_listing(dst, planted))
    out = run_job([JOB, fs(src), fs(dst)], prelude=prelude, epilogue=COPIES_EPILOGUE).expect_ok()

    # The planted files stand as they were; each pair was copied once, and
    # the pair that met a taken name got the next draw.
    records, in_flight = check_nothing_lost(src, dst, listing(src), dict(before))
    first = hexname(Y if planted else X)
    assert [new for _, new in records] == [first.encode(), hexname(Y + 1 if planted else Y).encode()]
    assert (out.report["calls"], out.report["copies"], in_flight) == (3 if planted else 2, 4, {})
    assert out.report["to_file"] == os.fsencode(host_join(str(dst), "JPEGImages", records[-1][1].decode() + ".jpg"))


# --- a pair that stops part-way --------------------------------------------------

NO_SPACE = "error=lambda *args: IOError(28, 'No space left on device')"
# The image copy begins (the first bytes of the source reach the
# temporary), then the device is full.
CUT_SHORT = ("def _begin(src, dst):\n"
             "    f = open(dst, 'wb')\n"
             "    f.write(open(src, 'rb').read(4))\n"
             "    f.close()\n"
             "fault(_shutil, 'copy', nth=2, action=_begin, %s)" % NO_SPACE)
EIO = "error=lambda *args: OSError(5, 'Input/output error')"
# The call that gives a final name, as the host under test publishes.
PUBLISH = on_host("link", "rename")

# id, the hook, the failure (type, step line, errno), what the case needs
# of the host (harness.needs)
STOPPED = [
    ("annotation copy refused", "fault(_shutil, 'copy', nth=1, %s)" % NO_SPACE,
     ("IOError", step.copy_annotation, 28), None),
    ("image copy refused", "fault(_shutil, 'copy', nth=2, %s)" % NO_SPACE, ("IOError", step.copy_image, 28),
     None),
    ("image copy cut short", CUT_SHORT, ("IOError", step.copy_image, 28), None),
    ("image publish refused", "fault(_os, %r, nth=1, %s)" % (PUBLISH, EIO), ("OSError", step.publish_pair, 5),
     None),
    ("annotation publish refused", "fault(_os, %r, nth=2, %s)" % (PUBLISH, EIO),
     ("OSError", step.publish_pair, 5), None),
    ("annotation publish interrupted",
     "fault(_os, %r, nth=2, error=lambda *a: KeyboardInterrupt())" % PUBLISH,
     ("KeyboardInterrupt", step.publish_pair, None), None),
    ("temporary not given up", "fault(_os, 'unlink', nth=2, %s)" % EIO, ("OSError", step.publish_pair, 5),
     "os.link"),
    ("claim refused, no hard links", NO_LINKS + "\nfault(_os, 'open', nth=2, %s)" % EIO,
     ("OSError", step.publish_pair, 5), "os.link"),
    ("rename over the claim refused, no hard links", NO_LINKS + "\nfault(_os, 'rename', nth=2, %s)" % EIO,
     ("OSError", step.publish_pair, 5), "os.link"),
]


@pytest.mark.parametrize("hook,failure,case_needs", table_params(STOPPED))
def test_a_pair_that_stops_leaves_nothing(tmp_path, hook, failure, case_needs):
    if case_needs:
        needs(case_needs)
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    out = run_job([JOB, fs(src), fs(dst)],
                  prelude=uuid_prelude([X]) + faults.prelude("import errno", hook))
    type_name, line, code = failure
    out.expect_error(type_name, line)
    # The failure is the hook's own, with nothing in its place.
    assert out.error["errno"] == code, out.describe()
    records, in_flight = check_nothing_lost(src, dst, listing(src), {})
    assert (records, in_flight) == ([], {})
    assert tree(dst) == {"Annotations": "dir", "JPEGImages": "dir", "rename.txt": b""}
