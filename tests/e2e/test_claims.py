"""New names claimed on disk before the copies: runs started together into
one destination, and what becomes of a claim that no copy filled.

The job lists the destination once, before the first pair; what another
process, or anything else, puts there afterwards only the claims can see.
Each claim creates the new file empty and exclusively through the host's
os.open; a claim that meets an existing file draws the name again (names
that appear after the listing: test_taken_names.py)."""
import errno
import os

import pytest

import faults
from child_control import Child
from fake_uuid import random_uuid_prelude, uuid_prelude
from harness import run_job
from nothing_lost import check_nothing_lost, listing, read_records
from on_disk import make_dataset, tree
from tables import table_params

JOB = b"marlstone"
X, Y = 0x0000aaaa, 0x0000bbbb


def fs(path):
    return os.fsencode(str(path))


def hexname(v):
    return "%08x" % v


# --- runs started together into one destination ----------------------------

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


def copy_paths(new):
    """The paths of a pair's two copies, under its new name."""
    return ["Annotations/%s.xml" % os.fsdecode(new), "JPEGImages/%s.jpg" % os.fsdecode(new)]


# --- claims that no copy filled -------------------------------------------------

# A hook on one host call, drawn from the library of faults.
NO_SPACE = "error=lambda *args: IOError(28, 'No space left on device')"
# The image copy begins (the first bytes of the source reach the
# destination), then the device is full.
CUT_SHORT = ("def _begin(src, dst):\n"
             "    f = open(dst, 'wb')\n"
             "    f.write(open(src, 'rb').read(4))\n"
             "    f.close()\n"
             "fault(_shutil, 'copy', nth=2, action=_begin, %s)" % NO_SPACE)

# id, the hook, the failure expected (type, step line; None: the run
# succeeds), the files left in the destination (annotation, image: "copy",
# "part" or None).
UNFILLED = [
    ("annotation copy refused", "fault(_shutil, 'copy', nth=1, %s)" % NO_SPACE, ("IOError", 42),
     (None, None)),
    ("image copy refused", "fault(_shutil, 'copy', nth=2, %s)" % NO_SPACE, ("IOError", 46),
     ("copy", None)),
    ("image copy cut short", CUT_SHORT, ("IOError", 46), ("copy", "part")),
    ("image claim interrupted", "fault(_os, 'open', nth=2, error=lambda *args: KeyboardInterrupt())",
     ("KeyboardInterrupt", 35), (None, None)),
    ("claims refused by the file system",
     "fault(_os, 'open', nth=1, error=lambda path, *rest: OSError(13, 'Permission denied', path))",
     None, ("copy", "copy")),
]


@pytest.mark.parametrize("hook,failure,left", table_params(UNFILLED))
def test_claims_no_copy_filled_are_removed(tmp_path, hook, failure, left):
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    order = listing(src)
    out = run_job(["job", src, str(dst)], prelude=uuid_prelude([X]) + faults.prelude(hook))
    if failure is None:
        out.expect_ok()
    else:
        out.expect_error(*failure)
        # The failure is the hook's own, with nothing in its place.
        if failure[0] == "IOError":
            assert out.error["errno"] == errno.ENOSPC
    # Whole copies, or the image cut short; nothing where no copy filled the
    # claim, and nothing else.
    records, in_flight = check_nothing_lost(src, dst, order, {}, partial_ok="part" in left)
    if left == ("copy", "copy"):
        assert (records, in_flight) == ([(b"a", hexname(X).encode())], {})
        return
    assert records == []
    assert sorted(in_flight) == [folder for folder, kind in zip((b"Annotations", b"JPEGImages"), left)
                                 if kind]
    if "part" in left:
        assert len(in_flight[b"JPEGImages"]) == 4
    assert sorted(tree(dst / "Annotations")) + sorted(tree(dst / "JPEGImages")) == \
        ["%s%s" % (hexname(X), ext) for ext, kind in zip((".xml", ".jpg"), left) if kind]
