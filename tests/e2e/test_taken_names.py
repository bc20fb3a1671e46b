"""A new name that is taken is drawn again, and nothing is ever overwritten:
names standing in the destination before the run, names that appear there
after the job listed it, repeats of the UUID source within a run and
against an earlier one, the limit of 100 draws, texts that are no hex
digits and prefixes that are no plain strings (checked on disk), and a
destination the host cannot list.  The plain script has none of this."""
import dataclasses
import os
import re
from typing import Optional

import pytest

import faults
from fake_uuid import CALLS, hexname, uuid_prelude, uuid_texts_prelude
from harness import host_join, needs, on_host, run_job
from nothing_lost import check_nothing_lost, listing, progress_lines
from on_disk import fs, make_dataset, tree
from step_table import step
from tables import table_params

JOB = b"marlstone"
X, Y, Z = 0x0000aaaa, 0x0000bbbb, 0x0000cccc
# What follows the prefix in a new name drawn from texts that are no UUIDs.
ANY8 = re.compile(rb"[^\n]{8}")


def expected_draws(draws, taken, pairs, prefix):
    """The names a run must give, drawing in order and skipping every value
    taken before or given earlier, with the fake's continuation after the
    given draws (max + 1, max + 2, ...); and the number of draws made."""
    given = list(draws)
    nxt = max(given) + 1
    used = set(taken)
    names, calls = [], 0
    for _ in range(pairs):
        while True:
            if calls < len(given):
                value = given[calls]
            else:
                value, nxt = nxt, nxt + 1
            calls += 1
            if value not in used:
                break
        used.add(value)
        names.append(prefix + b"%08x" % value)
    return names, calls


def lay_down(root, entries):
    """Makes {path under root: b"bytes" | ("link", target) | "dir"} on disk."""
    for rel, value in sorted(entries.items()):
        path = os.path.join(fs(root), os.fsencode(rel))
        if value == "dir":
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(value, tuple):
            os.symlink(value[1], path)
        else:
            with open(path, "wb") as f:
                f.write(value)


def appearing_after_listing(dst, late):
    """Prelude lines: right after the job has listed dst/JPEGImages (its last
    look at the destination), the entries `late` appear there."""
    if not late:
        return ""
    plants = [(host_join(str(dst), *rel.split("/")), value) for rel, value in sorted(late.items())]
    return ("def _plant(*args):\n"
            "    for path, value in %r:\n"
            "        if _os.path.lexists(path):\n"
            "            continue\n"
            "        if isinstance(value, tuple):\n"
            "            _os.symlink(value[1], path)\n"
            "        else:\n"
            "            f = open(path, 'wb')\n"
            "            f.write(value)\n"
            "            f.close()\n"
            "after_call(_os, 'listdir', args_are(%r), _plant)"
            % (plants, host_join(str(dst), "JPEGImages")))


# --- a name standing in the destination, or appearing there later ----------

FOLDERS = {"Annotations": "dir", "JPEGImages": "dir"}


@dataclasses.dataclass
class Taken:
    prior: dict                      # what stands in dst before the run (as lay_down takes it)
    prefix: Optional[bytes]          # argv[3]; None: no prefix given
    blocked: tuple                   # the drawn values that prior (or late) takes
    late: dict = dataclasses.field(default_factory=dict)   # appears after the listing
    given: str = ""                  # prelude lines handing argv items over as other types
    names: tuple = ("a",)
    draws: tuple = (X, Y)


def one_name(folder, ext, value, prefix, when):
    """A case of one name taken, the first drawn, in `folder`."""
    rel = "%s/%s%s%s" % (folder, os.fsdecode(prefix or b""), hexname(X), ext)
    unicode_prefix = prefix == b"u_"
    given = "_sys.argv[3] = u'u_'" if unicode_prefix else ""
    if when == "standing":
        return Taken(dict(FOLDERS, **{rel: value}), prefix, (X,), given=given)
    return Taken(dict(FOLDERS), prefix, (X,), late={rel: value}, given=given)


STANDING = [
    ("standing-%s-%s-%s-%s" % (prefix_id, plant_id, folder, ext),
     one_name(folder, ext, value, prefix, "standing"))
    for prefix_id, prefix in (("none", None), ("str", b"p_"), ("unicode", b"u_"))
    for plant_id, value in (("file", b"already here"), ("dangling link", ("link", "no-such-target")))
    for folder, ext in (("Annotations", ".xml"), ("JPEGImages", ".jpg"))
]
APPEARING = [
    ("appearing-%s-%s-%s-%s" % (prefix_id, plant_id, folder, ext),
     one_name(folder, ext, value, prefix, "appearing"))
    for prefix_id, prefix in (("no prefix", None), ("prefix", b"p_"))
    for plant_id, value in (("file", b"appeared later"), ("dangling link", ("link", "nowhere")))
    for folder, ext in (("Annotations", ".xml"), ("JPEGImages", ".jpg"))
]
# Three pairs: the first draw is taken, the second repeats it, the third
# repeats the name the first pair got.
REPEATS = (0x100, 0x100, 0x101, 0x100, 0x102)
ABC = ("a", "b", "c")
SEVERAL = [
    ("annotation-only", Taken({"Annotations/p_00000100.xml": b"x"}, b"p_", (0x100,),
                              names=ABC, draws=REPEATS)),
    ("image-only", Taken({"JPEGImages/p_00000100.jpg": b"x"}, b"p_", (0x100,), names=ABC, draws=REPEATS)),
    ("dangling-link", Taken({"Annotations/p_00000100.xml": ("link", "nowhere")}, b"p_", (0x100,),
                            names=ABC, draws=REPEATS)),
    ("other-prefix", Taken({"Annotations/q_00000100.xml": b"x", "JPEGImages/q_00000100.jpg": b"y"},
                           b"p_", (), names=ABC, draws=REPEATS)),
    ("no-prefix", Taken({"Annotations/00000100.xml": b"x", "JPEGImages/00000101.jpg": b"y"}, None,
                        (0x100, 0x101), names=ABC, draws=REPEATS)),
    ("empty-prefix", Taken({"Annotations/00000100.xml": b"x"}, b"", (0x100,), names=ABC, draws=REPEATS)),
    ("other-extension", Taken({"Annotations/p_00000100.txt": b"x", "JPEGImages/p_00000100.png": b"y"},
                              b"p_", (), names=ABC, draws=REPEATS)),
    # "0000aaaa.xml" is not "p_0000aaaa.xml": the first draw stands.
    ("a bare name under a prefix",
     Taken(dict(FOLDERS, **{"Annotations/0000aaaa.xml": b"x", "JPEGImages/0000aaaa.jpg": b"y"}),
           b"p_", ())),
    # The destination given as unicode: its listing still counts.
    ("unicode destination",
     Taken(dict(FOLDERS, **{"Annotations/0000aaaa.xml": b"x", "JPEGImages/0000aaaa.jpg": b"y"}),
           None, (X,), given="_sys.argv[2] = _sys.argv[2].decode('utf-8')")),
]


@pytest.mark.parametrize("t", table_params(STANDING + APPEARING + SEVERAL))
def test_a_taken_name_is_drawn_again(tmp_path, t):
    if any(isinstance(value, tuple) for value in list(t.prior.values()) + list(t.late.values())):
        needs("dangling links")
    src = make_dataset(str(tmp_path / "src"), list(t.names))
    dst = tmp_path / "dst"
    lay_down(dst, t.prior)
    before, order = tree(dst), listing(src)
    prefix = t.prefix or b""
    prelude = uuid_prelude(t.draws) + faults.prelude(t.given, appearing_after_listing(dst, t.late))
    argv = [JOB, fs(src), fs(dst)] + ([] if t.prefix is None else [t.prefix])

    out = run_job(argv, prelude=prelude, epilogue=CALLS).expect_ok()

    # What stood there, or appeared, is as it was; every record names whole
    # copies; nothing else was made (no claim is left behind).
    records, in_flight = check_nothing_lost(src, dst, order, dict(before, **t.late),
                                            list_name=prefix + b"rename.txt", prefix=prefix)
    want, calls = expected_draws(t.draws, t.blocked, len(t.names), prefix)
    assert [new for _, new in records] == want
    assert out.report["calls"] == calls
    assert in_flight == {}


# --- repeats of the UUID source -----------------------------------------------

@pytest.mark.parametrize("prefix", [None, "p_", ""])
def test_repeating_uuid_gives_distinct_names(tmp_path, prefix):
    src = make_dataset(str(tmp_path / "src"), ["a", "b", "c"])
    dst = tmp_path / "dst"
    order = listing(src)
    argv = ["job", src, str(dst)] + ([] if prefix is None else [prefix])
    out = run_job(argv, prelude=uuid_prelude([X, X, X, Y]), epilogue=CALLS).expect_ok()
    p = os.fsencode(prefix or "")
    records, _ = check_nothing_lost(src, dst, order, {}, list_name=p + b"rename.txt", prefix=p)
    # X; X and X again are taken, Y; then the next fresh value
    assert [new for _, new in records] == [p + b"%08x" % v for v in (X, Y, Y + 1)]
    assert out.report["calls"] == 5


def test_second_run_with_repeating_uuids_overwrites_nothing(tmp_path):
    names = ["a", "b", "c", "d", "e", "f"]
    src = make_dataset(str(tmp_path / "src"), names)
    dst = tmp_path / "dst"
    first = [0x100 + k for k in range(len(names))]
    run_job([JOB, fs(src), fs(dst), b"p_"], prelude=uuid_prelude(first)).expect_ok()
    before, order = tree(dst), listing(src)

    draws = [0x100, 0x100, 0x101, 0x200, 0x200, 0x102, 0x201, 0x100, 0x202, 0x203, 0x203]
    out = run_job([JOB, fs(src), fs(dst), b"p_"], prelude=uuid_prelude(draws),
                  epilogue=CALLS).expect_ok()
    records, in_flight = check_nothing_lost(src, dst, order, before, list_name=b"p_rename.txt",
                                            prefix=b"p_")
    want, calls = expected_draws(draws, first, len(names), b"p_")
    assert [new for _, new in records] == want
    assert out.report["calls"] == calls
    assert in_flight == {}


def test_rerun_into_its_own_source_never_overwrites(tmp_path):
    # The second run lists the first run's copies among its pairs and as
    # names taken.
    root = make_dataset(str(tmp_path / "root"), ["a"])
    empty = tree(root)
    run_job(["job", root, root], prelude=uuid_prelude([X])).expect_ok()
    check_nothing_lost(root, root, [b"a"], empty)
    first = tree(root)
    order = listing(root)
    assert sorted(order) == sorted([hexname(X).encode(), b"a"])
    out = run_job(["job", root, root], prelude=uuid_prelude([X, X, Y, Z]), epilogue=CALLS).expect_ok()
    records, _ = check_nothing_lost(root, root, order, first)
    assert records == [(order[0], hexname(Y).encode()), (order[1], hexname(Z).encode())]
    assert out.report["calls"] == 4


# --- the limit of 100 draws -----------------------------------------------------

def registry_draws(repeats):
    # pair 1 gets X; pair 2 draws Y `repeats` times, then Y + 1
    return uuid_prelude([X] + [Y] * repeats), hexname(X), hexname(Y), hexname(Y + 1)


def disk_draws(repeats):
    # texts that are no hex digits are checked on disk; then a fresh text
    texts = ["first---"] + ["NOT-HEX-"] * repeats
    return uuid_texts_prelude(texts), "first---", "NOT-HEX-", "%08x" % (repeats + 1)


def own_name_draws(repeats):
    # pair 2 draws the name pair 1 got `repeats` times, then the next value
    return uuid_prelude([0x100] + [0x100] * repeats), "00000100", "00000100", "00000101"


LIMIT = [
    # id, the draws, the prefix, whether the taken name stands as an image
    # before the run, the repeats of the taken name
    ("99-False-in memory", registry_draws, "p_", True, 99),
    ("99-False-on disk", disk_draws, "p_", True, 99),
    ("100-True-in memory", registry_draws, "p_", True, 100),
    ("100-True-on disk", disk_draws, "p_", True, 100),
    ("99-own name", own_name_draws, "", False, 99),
    ("100-own name", own_name_draws, "", False, 100),
]


@pytest.mark.parametrize("draws,prefix,planted,repeats", table_params(LIMIT))
def test_draws_give_up_after_100_collisions(tmp_path, draws, prefix, planted, repeats):
    prelude, first, taken, fresh = draws(repeats)
    src = make_dataset(str(tmp_path / "src"), ["a", "b"])
    dst = tmp_path / "dst"
    if planted:
        lay_down(dst, dict(FOLDERS, **{"JPEGImages/%s%s.jpg" % (prefix, taken): b"taken"}))
    before, order = tree(dst), listing(src)
    argv = ["job", src, str(dst)] + ([prefix] if prefix else [])
    out = run_job(argv, prelude=prelude, epilogue=CALLS)
    p = prefix.encode()
    records, in_flight = check_nothing_lost(src, dst, order, before, list_name=p + b"rename.txt",
                                            prefix=p, digits=ANY8)
    assert in_flight == {}
    if repeats < 100:
        out.expect_ok()
        assert [n for _, n in records] == [p + first.encode(), p + fresh.encode()]
        assert out.report["calls"] == 1 + repeats + 1
        return
    out.expect_error("OSError", step.draw_new_name)
    assert out.error["errno"] == 17
    assert repr(prefix + taken) in out.error["message"]
    assert out.report["calls"] == 101
    assert [n for _, n in records] == [p + first.encode()]
    assert out.stdout == progress_lines(records, 2)


# --- texts that are no hex digits, prefixes that are no plain strings ----------

# A prefix that is no string: concatenation is its own business.
OBJECT_PREFIX = ("class _Prefix(object):\n"
                 "    def __add__(self, other): return 'obj_' + other\n"
                 "_sys.argv[3] = _Prefix()")

# (id, drawn texts, prelude lines for the prefix, the prefix as it shows in
# names, the names expected, the draws made).  The first text's name is
# planted in the destination; the second pair's first draw repeats the first
# pair's name. Where names are case-insensitive (the Windows host),
# "abcdef01" is the planted "ABCDEF01" too, and the fake's next draw is
# taken.
DISK_CHECKED = [
    ("non-hex text", ["NOT-HEX-1", "other--1", "other--1x", "zzzzzzzz"], "", "p_",
     ["p_other--1", "p_zzzzzzzz"], 4),
    ("upper-case hex", ["ABCDEF01-x", "ABCDEF02-y", "ABCDEF02-z", "abcdef01-w"], "", "p_",
     on_host(["p_ABCDEF02", "p_abcdef01"], ["p_ABCDEF02", "p_00000004"]), on_host(4, 5)),
    ("object prefix", ["0000aaaa-1", "0000bbbb-2", "0000bbbb-3", "0000cccc-4"], OBJECT_PREFIX, "obj_",
     ["obj_0000bbbb", "obj_0000cccc"], 4),
    ("str subclass adding its own way", ["0000aaaa-1", "0000bbbb-2", "0000bbbb-3", "0000cccc-4"],
     "class _S(str):\n"
     "    def __add__(self, other): return 'sub_' + other\n"
     "_sys.argv[3] = _S('q_')", "sub_", ["sub_0000bbbb", "sub_0000cccc"], 4),
    ("unicode prefix", ["0000aaaa-1", "0000bbbb-2", "0000bbbb-3", "0000cccc-4"],
     "_sys.argv[3] = u'u_'", "u_", ["u_0000bbbb", "u_0000cccc"], 4),
]


@pytest.mark.parametrize("texts,prefix_prelude,prefix,expected,draws", table_params(DISK_CHECKED))
def test_odd_texts_and_prefixes_never_overwrite(tmp_path, texts, prefix_prelude, prefix, expected, draws):
    src = make_dataset(str(tmp_path / "src"), ["a", "b"])
    dst = tmp_path / "dst"
    lay_down(dst, dict(FOLDERS, **{"Annotations/%s%s.xml" % (prefix, texts[0][:8]): b"planted"}))
    before, order = tree(dst), listing(src)
    out = run_job(["job", src, str(dst), "p_"],
                  prelude=uuid_texts_prelude(texts) + faults.prelude(prefix_prelude),
                  epilogue=CALLS).expect_ok()
    p = prefix.encode()
    records, _ = check_nothing_lost(src, dst, order, before, list_name=p + b"rename.txt", prefix=p,
                                    digits=ANY8)
    assert sorted(os.fsdecode(n) for _, n in records) == sorted(expected)
    assert out.report["calls"] == draws


def test_non_ascii_unicode_prefix_never_overwrites(tmp_path):
    # The copies are made under the encoded name; the record then cannot be
    # written to a plain file, as with any non-ASCII unicode text.
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    lay_down(dst, dict(FOLDERS, **{"Annotations/\u00fc_%s.xml" % hexname(X): b"planted"}))
    before, order = tree(dst), listing(src)
    prelude = uuid_prelude([X, Y]) + faults.prelude("_sys.argv[3] = u'\\xfc_'")
    out = run_job(["job", src, str(dst), "x"], prelude=prelude, epilogue=CALLS)
    out.expect_error("UnicodeEncodeError", step.write_record)
    records, in_flight = check_nothing_lost(src, dst, order, before,
                                            list_name="\u00fc_rename.txt".encode(),
                                            prefix="\u00fc_".encode())
    assert records == []
    # Both copies stand whole under the name drawn again.
    assert sorted(in_flight) == [b"Annotations", b"JPEGImages"]
    assert os.path.exists(str(dst / "JPEGImages" / ("\u00fc_" + hexname(Y) + ".jpg")))
    assert out.report["calls"] == 2


# --- a destination the host cannot list ----------------------------------------

def listdir_refuses(path, error):
    """Library lines: os.listdir(path) raises `error` (Python 2 source; p is the path)."""
    return "fault(_os, 'listdir', args_are(%r), nth=None, error=lambda p: %s)" % (path, error)


UNLISTABLE = [
    ("Annotations-.xml", "Annotations", ".xml"),
    ("JPEGImages-.jpg", "JPEGImages", ".jpg"),
]


@pytest.mark.parametrize("folder,ext", table_params(UNLISTABLE))
def test_unlistable_destination_is_checked_on_disk(tmp_path, folder, ext):
    # A destination folder the host cannot list does not stop the job; the
    # names drawn are then checked on disk, and still never overwrite.
    src = make_dataset(str(tmp_path / "src"), ["a", "b"])
    dst = tmp_path / "dst"
    lay_down(dst, dict(FOLDERS, **{"%s/%s%s" % (folder, hexname(X), ext): b"already here"}))
    before, order = tree(dst), listing(src)
    target = host_join(str(dst), folder)
    prelude = uuid_prelude([X, X, Y, Y, Z]) + faults.prelude(
        listdir_refuses(target, 'OSError(13, "Permission denied", p)'))
    run_job(["job", src, str(dst)], prelude=prelude).expect_ok()
    records, _ = check_nothing_lost(src, dst, order, before)
    assert [new for _, new in records] == [hexname(Y).encode(), hexname(Z).encode()]


def test_destination_listing_failing_otherwise_fails_at_the_listing(tmp_path):
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    target = host_join(str(dst), "Annotations")
    out = run_job(["job", src, str(dst)],
                  prelude=faults.prelude(listdir_refuses(target, 'RuntimeError("listing refused")')))
    out.expect_error("RuntimeError", step.list_names)
    assert out.error["message"] == "listing refused"
    assert tree(dst) == {"Annotations": "dir", "JPEGImages": "dir", "rename.txt": b""}
