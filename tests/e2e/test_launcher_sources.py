"""Every list names one dataset: a run keeps the listing of its source, and
a resume, a shard or a join given another dataset is refused before
anything changes, naming both sources; a source that changed since the run
began (pairs added, removed, edited) is told apart from another dataset,
says which pairs changed, and the resume goes on.  Shards that end at
once count each other one at a time, a join after the join says it is
done, the split lists that shards carry keep the source's order, and a
run is not started beside a stopped run of the same source under another
prefix."""
import os
import re

import pytest

import harness
from held_copies import held_copies, held_now, wait_until, with_site
from launcher_run import finish, run_launcher, start_launcher
from nothing_lost import eol, listing
from on_disk import fs, make_dataset, tree
from tables import table_params

NAMES = ["d%03d" % k for k in range(40)]


def image(name):
    return b"\xff\xd8" + name.encode() * (3 + sum(name.encode()) % 40)


@pytest.fixture
def src(tmp_path):
    return fs(make_dataset(str(tmp_path / "src"), NAMES, jpg=image))


@pytest.fixture
def other(tmp_path):
    """Another dataset: ten pairs of names of its own."""
    return fs(make_dataset(str(tmp_path / "other"), ["w%02d" % k for k in range(10)]))


def stopped_run(tmp_path, src, dst, args=(), at=6):
    """A run of src into dst killed as it copies its at-th image."""
    proc = start_launcher(list(args) + [src, dst],
                          env=held_copies(tmp_path, "marlstone_copy", at, tmp_path / "never"))
    wait_until(lambda: held_now(tmp_path) == 1, "the run held", proc)
    proc.kill()
    finish(proc)


def records_of(dst, prefix=b""):
    with open(os.path.join(dst, prefix + b"rename.txt"), "rb") as f:
        lines = f.read().split(eol())[:-1]
    return [(old.rstrip(b" "), new) for old, new in (line.rsplit(b" -> ", 1) for line in lines)]


def a_stopped_run(tmp_path, src, dst):
    stopped_run(tmp_path, src, dst)


def a_finished_run(tmp_path, src, dst):
    assert run_launcher(["--quiet", src, dst]).returncode == 0


def a_shard_done(tmp_path, src, dst):
    assert run_launcher(["--quiet", "--shard", "1/2", src, dst]).returncode == 0


def refused(words):
    """What a refusal says of another dataset, other given to a run of src
    in dst, after the words that name the command."""
    return lambda src, other, dst: re.compile(
        re.escape(words(dst)) + rb": " + re.escape(other) + rb" is not the source of the run in " + re.escape(dst) +
        rb", which began with " + re.escape(src) + rb" \(40 pairs\); " + re.escape(other) +
        rb" holds 10 pairs, 0 of them the same \(name and sizes\): give the run's source, or another DST or "
        rb"prefix for a run of " + re.escape(other) + rb"; nothing was (changed|made)")


# (case, what stands in DST, the command given the other dataset, what it says)
ANOTHER = [
    ("a resume of a stopped run", a_stopped_run, ["--resume"], refused(lambda dst: b"cannot resume")),
    ("a resume of a finished run", a_finished_run, ["--resume"], refused(lambda dst: b"cannot resume")),
    ("a resume with --jobs", a_stopped_run, ["--resume", "--jobs", "3"], refused(lambda dst: b"cannot resume")),
    ("a shard", a_shard_done, ["--shard", "2/2"], refused(lambda dst: b"cannot copy shard 2/2")),
    ("the join", a_shard_done, ["--join-shards"],
     refused(lambda dst: b"cannot join the shards of " + os.path.join(dst, b".marlstone-resume-"))),
]


@pytest.mark.parametrize("made,command,says", table_params(ANOTHER))
def test_a_command_given_another_dataset_is_refused_naming_both(tmp_path, src, other, made, command, says):
    dst = fs(tmp_path / "dst")
    made(tmp_path, src, dst)
    before = tree(dst)

    run = run_launcher(command + [other, dst])

    assert run.returncode == 1, run.describe()
    assert len(run.messages) == 1 and says(harness.host_join(os.fsdecode(src)).encode(), other, dst).fullmatch(
        run.messages[0]), run.describe()
    assert tree(dst) == before


def test_a_source_that_changed_says_which_pairs_and_is_resumed(tmp_path, src):
    dst = fs(tmp_path / "dst")
    stopped_run(tmp_path, src, dst)
    # Pairs the stopped run never reached: one removed, one edited.
    untouched = listing(src)[10:]
    gone, edited = untouched[0], untouched[1]
    for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")):
        os.unlink(os.path.join(src, folder, gone + ext))
    with open(os.path.join(src, b"JPEGImages", edited + b".jpg"), "ab") as f:
        f.write(b"more")
    make_dataset(os.fsdecode(src), ["e000"], jpg=image)

    run = run_launcher(["--resume", src, dst])

    assert run.returncode == 0, run.describe()
    assert b"%s changed since the run in it began: 1 pair (e000) added; 1 pair (%s) removed; " \
           b"1 pair (%s) edited: another size" % (src, gone, edited) in run.messages, run.describe()
    assert sorted(old for old, _ in records_of(dst)) == sorted(listing(src))
    again = run_launcher(["--resume", src, dst])
    assert again.messages == [b"nothing to copy: the 40 pairs of %s are recorded in %s"
                              % (src, os.path.join(dst, b"rename.txt"))], again.describe()
    assert run_launcher(["--verify", src, dst]).returncode == 0


# Each shard's launcher, as it comes to claim the join, waits there until
# both have come, or ten seconds have passed: shards that end at once.
BOTH_AT_THE_JOIN = r'''
import os, time
from marlstone_copy.run import shards
_claimed = shards.Join.claimed
def _held_claim(self, run):
    says = os.environ["MARLSTONE_TEST_AT_JOIN"]
    open(os.path.join(says, str(os.getpid())), "wb").close()
    deadline = time.time() + 10
    while len(os.listdir(says)) < 2 and time.time() < deadline:
        time.sleep(0.01)
    return _claimed(self, run)
shards.Join.claimed = _held_claim
'''


def test_shards_that_end_at_once_count_one_another_once_and_a_join_after_the_join_is_done(tmp_path, src):
    dst = fs(tmp_path / "dst")
    (tmp_path / "at-join").mkdir()
    env = with_site(tmp_path, BOTH_AT_THE_JOIN, {"MARLSTONE_TEST_AT_JOIN": str(tmp_path / "at-join")})
    shards = [start_launcher(["--quiet", "--shard", "%d/3" % k, src, dst], env=env) for k in (1, 3)]
    ends = [finish(proc) for proc in shards]

    assert [end.returncode for end in ends] == [0, 0], [end.describe() for end in ends]
    # Each finds both done, or the join claimed by the other, which found so.
    pids = sorted(int(p) for p in os.listdir(tmp_path / "at-join"))
    said = [end.messages[-1] for end in ends]
    waits = b"2 of 3 shards are done; the last to finish, or --join-shards, joins them"
    claimed = [b"the join is claimed by pid %d on this machine, which joins the shards where every shard is done; "
               b"else the last to finish, or --join-shards, joins them" % pid for pid in pids]
    assert waits in said and all(line == waits or line in claimed for line in said), said
    assert run_launcher(["--quiet", "--shard", "2/3", src, dst]).returncode == 0
    joined = run_launcher(["--join-shards", src, dst])
    assert joined.returncode == 0, joined.describe()
    assert joined.messages == [b"the 3 shards are joined already: 40 records in %s"
                               % os.path.join(dst, b"rename.txt")], joined.describe()


# The last shard's join killed where MARLSTONE_TEST_KILL_AT says: as its
# records reach the list (after them, or half-way through one), as the
# first stage goes, or as the stage folder goes, the join's claim left.
KILLED_JOIN = r'''
import os, signal
from marlstone_copy.formats import claims, layout
from marlstone_copy.formats.rename_list import RenameList, record
from marlstone_copy.run import staging
at = os.environ["MARLSTONE_TEST_KILL_AT"]
def killed():
    os.kill(os.getpid(), signal.SIGKILL)
_append, _remove, _let_go = RenameList.append, staging.remove, claims.let_go
def append(self, records):
    if self.path != os.path.join(os.environ["MARLSTONE_TEST_DST"], layout.LIST_NAME):
        return _append(self, records)
    if at == "in a record":
        data = "".join(record(old, new) for old, new in records)
        with open(self.path, "ab") as f:
            f.write(data[:len(data) // 2 + 7])
        killed()
    _append(self, records)
    if at == "after the records":
        killed()
def remove(stage, keep_folder=False):
    if at == "as a stage goes" and stage.share is not None:
        killed()
    return _remove(stage, keep_folder)
def let_go(path, holder=None):
    if at == "as the folder goes" and os.path.basename(path) == layout.STAGE_JOIN_CLAIM:
        killed()
    return _let_go(path, holder)
RenameList.append, staging.remove, claims.let_go = append, remove, let_go
'''

# (case, where the join is killed, what finishes it)
KILLED_JOINS = [
    ("killed after the records, joined again", "after the records", ["--join-shards"]),
    ("killed half-way through a record, the shard run again", "in a record", ["--quiet", "--shard", "3/3"]),
    ("killed as a stage goes, joined again", "as a stage goes", ["--join-shards"]),
    ("killed as a stage goes, the shard run again", "as a stage goes", ["--quiet", "--shard", "3/3"]),
    ("killed as the stage folder goes, joined again", "as the folder goes", ["--join-shards"]),
    ("killed as the stage folder goes, the shard run again", "as the folder goes", ["--quiet", "--shard", "3/3"]),
]


@pytest.mark.parametrize("at,again", table_params(KILLED_JOINS))
def test_a_join_killed_anywhere_is_finished_by_the_next_into_one_list(tmp_path, src, at, again):
    dst = fs(tmp_path / "dst")
    for k in (1, 2):
        assert run_launcher(["--quiet", "--shard", "%d/3" % k, src, dst]).returncode == 0
    env = with_site(tmp_path, KILLED_JOIN, {"MARLSTONE_TEST_KILL_AT": at, "MARLSTONE_TEST_DST": os.fsdecode(dst)})
    killed = run_launcher(["--quiet", "--shard", "3/3", src, dst], env=env)
    assert killed.returncode == -9, killed.describe()

    run = run_launcher(again + [src, dst])

    assert run.returncode == 0, run.describe()
    assert b"Traceback" not in run.stderr and b"earlier run" not in run.stderr, run.describe()
    assert [old for old, _ in records_of(dst)] == listing(src), run.describe()
    assert sorted(e for e in os.listdir(dst) if e.startswith(b".marlstone-")) == [b".marlstone-source-"]
    assert run_launcher(["--verify", src, dst]).returncode == 0


# The claims in the stage folder of the shards of no prefix, and one that a
# run on a machine of the cluster now gone left.
STAGE_FOLDER = b".marlstone-resume-"
GONE = b"node-gone 4242 0f1e2d3c-boot\n"


def test_a_share_held_on_another_machine_is_refused_until_taken_over(tmp_path, src):
    dst = fs(tmp_path / "dst")
    os.makedirs(os.path.join(dst, STAGE_FOLDER))
    with open(os.path.join(dst, STAGE_FOLDER, b"claim-0"), "wb") as f:
        f.write(GONE)

    refused = run_launcher(["--quiet", "--shard", "1/2", src, dst])

    assert refused.returncode == 1, refused.describe()
    assert refused.messages == [b"%s: shard 1/2 is being copied by pid 4242 on node-gone; wait for it to end, or, "
                                b"where node-gone is known to be gone, give --take-over-shard"
                                % os.path.join(dst, STAGE_FOLDER, b"share-0")], refused.describe()
    assert not os.path.exists(os.path.join(dst, b"Annotations")) or not os.listdir(os.path.join(dst, b"Annotations"))
    taken = run_launcher(["--quiet", "--take-over-shard", "--shard", "1/2", src, dst])
    assert taken.returncode == 0, taken.describe()
    assert run_launcher(["--quiet", "--shard", "2/2", src, dst]).returncode == 0
    assert [old for old, _ in records_of(dst)] == listing(src)
    assert sorted(e for e in os.listdir(dst) if e.startswith(b".marlstone-")) == [b".marlstone-source-"]


def test_a_join_held_on_another_machine_is_refused_until_taken_over(tmp_path, src):
    dst = fs(tmp_path / "dst")
    os.makedirs(os.path.join(dst, STAGE_FOLDER))
    with open(os.path.join(dst, STAGE_FOLDER, b"join"), "wb") as f:
        f.write(GONE)
    ends = [run_launcher(["--quiet", "--shard", "%d/2" % k, src, dst]) for k in (1, 2)]
    # Each shard's copy is whole: the join another machine claimed is its.
    assert [end.returncode for end in ends] == [0, 0], [end.describe() for end in ends]
    assert ends[1].messages[-1] == (b"the join is claimed by pid 4242 on node-gone, which joins the shards where "
                                    b"every shard is done; else the last to finish, or --join-shards, joins them")

    refused = run_launcher(["--join-shards", src, dst])
    assert refused.returncode == 1, refused.describe()
    assert refused.messages == [b"cannot join the shards of %s: pid 4242 on node-gone is joining them; wait for it "
                                b"to end, or, where node-gone is known to be gone, give --take-over-shard"
                                % os.path.join(dst, STAGE_FOLDER)], refused.describe()
    joined = run_launcher(["--join-shards", "--take-over-shard", src, dst])
    assert joined.returncode == 0, joined.describe()
    assert [old for old, _ in records_of(dst)] == listing(src)
    assert sorted(e for e in os.listdir(dst) if e.startswith(b".marlstone-")) == [b".marlstone-source-"]


def test_shards_carry_the_split_lists_in_the_order_of_the_source(tmp_path, src):
    split = os.path.join(src, b"ImageSets", b"Main")
    os.makedirs(split)
    with open(os.path.join(split, b"train.txt"), "wb") as f:
        f.write(b"".join(n.encode() + b" 1\n" for n in NAMES))
    dst = fs(tmp_path / "dst")

    for k in (2, 1, 3):
        run = run_launcher(["--quiet", "--carry-splits", "--shard", "%d/3" % k, src, dst])
        assert run.returncode == 0, run.describe()

    new_of = dict(records_of(dst))
    with open(os.path.join(dst, b"ImageSets", b"Main", b"train.txt"), "rb") as f:
        assert f.read() == b"".join(new_of[n.encode()] + b" 1\n" for n in NAMES)


def stopped_p(tmp_path, src, dst):
    stopped_run(tmp_path, src, dst, ["--prefix", "p_"])


def finished_p(tmp_path, src, dst):
    assert run_launcher(["--quiet", "--prefix", "p_", src, dst]).returncode == 0


def stopped_p_of_another(tmp_path, src, dst):
    other = fs(make_dataset(str(tmp_path / "third"), ["t%02d" % k for k in range(12)], jpg=image))
    stopped_run(tmp_path, other, dst, ["--prefix", "p_"], at=3)


# (case, what stands in DST, whether a plain run of src is refused)
BESIDE = [
    ("a stopped run of the same source", stopped_p, True),
    ("a finished run of the same source", finished_p, False),
    ("a stopped run of another source", stopped_p_of_another, False),
]


@pytest.mark.parametrize("made,refuses", table_params(BESIDE))
def test_a_run_beside_a_stopped_run_of_its_source_under_another_prefix_is_refused(tmp_path, src, made, refuses):
    dst = fs(tmp_path / "dst")
    made(tmp_path, src, dst)
    before = tree(dst)

    run = run_launcher(["--quiet", src, dst])

    if not refuses:
        assert run.returncode == 0, run.describe()
        return
    recorded = len(records_of(dst, b"p_"))
    assert run.returncode == 1, run.describe()
    assert run.messages == [
        b"%s: a stopped run of %s under the prefix p_ (%d pair%s recorded in %s), which this run would copy "
        b"again beside it: give --resume --prefix p_ to finish it" % (
            dst, src, recorded, b" is" if recorded == 1 else b"s are", os.path.join(dst, b"p_rename.txt")),
        b"not started, nothing was made: 1 problem found"], run.describe()
    assert tree(dst) == before
