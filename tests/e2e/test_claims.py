"""New names claimed on disk before the copies: runs started together into
one destination, names that appear after the destination was listed, and
what becomes of a claim that no copy filled.

The job lists the destination once, before the first pair; what another
process, or anything else, puts there afterwards only the claims can see.
Each claim creates the new file empty and exclusively through the host's
os.open; a claim that meets an existing file draws the name again."""
import errno
import os

import pytest

from child_control import Child
from harness import make_dataset, rename_records, run_job, tree, uuid_prelude
from nothing_lost import listing, read_records, table_params

JOB = b"marlstone"
X, Y = 0x0000aaaa, 0x0000bbbb


def fs(path):
    return os.fsencode(str(path))


def hexname(v):
    return "%08x" % v


# --- runs started together into one destination ----------------------------

RUNS = 4
PAIRS = 250

# uuid1() whose time-low field is drawn at random from a small range, so
# that runs started together draw each other's names often; each run has a
# seed of its own.
RANDOM_UUID = r'''
def _marlstone_random_uuid(seed):
    import random, sys, types, uuid as real
    rng = random.Random(seed)
    fake = types.ModuleType("uuid")
    fake.__dict__.update(real.__dict__)
    def uuid1(node=None, clock_seq=None):
        return real.UUID(fields=(0x5e000000 + rng.randrange(2048), 0, 0x1000, 0x80, 0, 0x0242ac110002))
    fake.uuid1 = uuid1
    sys.modules["uuid"] = fake
_marlstone_random_uuid(%d)
del _marlstone_random_uuid
'''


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

    children = [Child([JOB, fs(src), fs(dst)], prelude=RANDOM_UUID % run)
                for run, (src, dst) in enumerate(runs)]
    outcomes = [child.finish() for child in children]

    given = {}
    for (src, dst), out in zip(runs, outcomes):
        out.expect_ok()
        records, tail = read_records((dst / "rename.txt").read_bytes(), listing(src))
        assert tail == b"" and len(records) == PAIRS
        for old, new in records:
            for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")):
                copy = os.path.join(fs(shared), folder, new + ext)
                with open(os.path.join(fs(src), folder, old + ext), "rb") as f:
                    source = f.read()
                with open(copy, "rb") as f:
                    assert f.read() == source, "%r holds another run's bytes" % copy
            assert new not in given, "%r given to two runs" % new
            given[new] = old
    # Nothing else stands there: no claim was left behind.
    for folder, ext in (("Annotations", ".xml"), ("JPEGImages", ".jpg")):
        assert sorted(os.listdir(str(shared / folder))) == \
            sorted(os.fsdecode(new) + ext for new in given)


# --- names that appear after the destination was listed ----------------------

# os.listdir that plants `path` (a file, or a link to nowhere) right after
# it has listed `folder`: the job's last look at the destination.
PLANT_AFTER_LISTING = r'''
import os
def _marlstone_plant(folder, path, as_link):
    real = os.listdir
    def listdir(p):
        listed = real(p)
        if p == folder and not os.path.lexists(path):
            if as_link:
                os.symlink("nowhere", path)
            else:
                f = open(path, "wb")
                f.write("appeared later")
                f.close()
        return listed
    os.listdir = listdir
_marlstone_plant(%r, %r, %r)
del _marlstone_plant
'''

UUID_CALLS = "report['calls'] = sys.modules['uuid'].calls\n"


@pytest.mark.parametrize("folder,ext", [("Annotations", ".xml"), ("JPEGImages", ".jpg")])
@pytest.mark.parametrize("as_link", [False, True], ids=["file", "dangling link"])
@pytest.mark.parametrize("prefix", [None, "p_"], ids=["no prefix", "prefix"])
def test_name_appearing_after_the_listing_is_drawn_again(tmp_path, folder, ext, as_link, prefix):
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    make_dataset(str(dst), [])
    p = prefix or ""
    planted = dst / folder / (p + hexname(X) + ext)
    prelude = uuid_prelude([X, Y]) + PLANT_AFTER_LISTING % (
        os.path.join(str(dst), "JPEGImages"), str(planted), as_link)
    argv = ["job", src, str(dst)] + ([] if prefix is None else [prefix])
    out = run_job(argv, prelude=prelude, epilogue=UUID_CALLS).expect_ok()

    assert rename_records(str(dst / (p + "rename.txt"))) == [("a", p + hexname(Y))]
    assert out.report["calls"] == 2
    if as_link:
        assert os.readlink(str(planted)) == "nowhere"
    else:
        assert planted.read_bytes() == b"appeared later"
    # The claim of the other file of the taken name was given back.
    expected = {"Annotations": "dir", "JPEGImages": "dir", p + "rename.txt": tree(dst)[p + "rename.txt"],
                "Annotations/%s.xml" % (p + hexname(Y)): (tmp_path / "src/Annotations/a.xml").read_bytes(),
                "JPEGImages/%s.jpg" % (p + hexname(Y)): (tmp_path / "src/JPEGImages/a.jpg").read_bytes(),
                os.path.relpath(str(planted), str(dst)): tree(dst)[os.path.relpath(str(planted), str(dst))]}
    assert tree(dst) == expected


# --- claims that no copy filled -------------------------------------------------

# Replaces `owner.attr` with a function that, at its call number `nth`, runs
# `action` with the call's arguments; other calls go through.
AT_CALL = r'''
import os, shutil
def _marlstone_at_call(owner, attr, nth, action):
    real = getattr(owner, attr)
    calls = [0]
    def hooked(*args):
        calls[0] += 1
        if calls[0] == nth:
            return action(real, *args)
        return real(*args)
    setattr(owner, attr, hooked)
def refuse(real, *args):
    raise IOError(28, "No space left on device")
def write_part_then_refuse(real, src, dst):
    f = open(dst, "wb")
    f.write("part")
    f.close()
    raise IOError(28, "No space left on device")
def deny(real, *args):
    raise OSError(13, "Permission denied", args[0])
def interrupt(real, *args):
    raise KeyboardInterrupt()
_marlstone_at_call(%s, %r, %d, %s)
'''

# id, hooked call (owner, attribute, call number, action), the failure
# expected (type, step line; None: the run succeeds), the files left in the
# destination (annotation, image: "copy", "part" or None).
UNFILLED = [
    ("annotation copy refused", ("shutil", "copy", 1, "refuse"), ("IOError", 42), (None, None)),
    ("image copy refused", ("shutil", "copy", 2, "refuse"), ("IOError", 46), ("copy", None)),
    ("image copy cut short", ("shutil", "copy", 2, "write_part_then_refuse"), ("IOError", 46),
     ("copy", "part")),
    ("image claim interrupted", ("os", "open", 2, "interrupt"), ("KeyboardInterrupt", 35), (None, None)),
    ("claims refused by the file system", ("os", "open", 1, "deny"), None, ("copy", "copy")),
]


@pytest.mark.parametrize("hook,failure,left", table_params(UNFILLED))
def test_claims_no_copy_filled_are_removed(tmp_path, hook, failure, left):
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    out = run_job(["job", src, str(dst)], prelude=uuid_prelude([X]) + AT_CALL % hook)
    if failure is None:
        out.expect_ok()
    else:
        out.expect_error(*failure)
        # The failure is the hook's own, with nothing in its place.
        if failure[0] == "IOError":
            assert out.error["errno"] == errno.ENOSPC
    snap = tree(dst)
    for folder, ext, kind in (("Annotations", ".xml", left[0]), ("JPEGImages", ".jpg", left[1])):
        rel = "%s/%s%s" % (folder, hexname(X), ext)
        want = {None: None, "part": b"part",
                "copy": (tmp_path / "src" / folder / ("a" + ext)).read_bytes()}[kind]
        assert snap.get(rel) == want, (rel, snap)
        assert [k for k in snap if k.startswith(folder + "/")] == ([rel] if kind else [])
