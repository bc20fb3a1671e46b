"""Job behaviour seen from outside: names, numbering, padding, folders, the
rename list, failures part-way through and what the import leaves behind."""
import os
import re

import pytest

import faults
from fake_uuid import uuid_prelude
from harness import host_platform, run_job
from nothing_lost import check_nothing_lost, eol, listing, rename_records
from on_disk import make_dataset, tree
from step_table import step
from tables import table_params


def progress(stdout):
    """[(k, total, old, new)] from the progress lines."""
    out = []
    for line in stdout.decode().splitlines():
        m = re.fullmatch(r"(\d+)/(\d+) (.*?) +-> (.*)", line)
        assert m, line
        out.append((int(m.group(1)), int(m.group(2)), m.group(3), m.group(4)))
    return out


ARGV_TAILS = [
    # id, argv after the folders, the rename list's name, the prefix
    ("no prefix", [], "rename.txt", ""),
    ("empty prefix", [""], "rename.txt", ""),
    ("prefix", ["p_"], "p_rename.txt", "p_"),
    ("extra items", ["run2-", "ignored", "ignored"], "run2-rename.txt", "run2-"),
]


@pytest.mark.parametrize("argv_tail,list_name,prefix", table_params(ARGV_TAILS))
def test_names_numbering_and_records(tmp_path, argv_tail, list_name, prefix):
    names = ["img%02d" % n for n in range(7)]
    src = make_dataset(str(tmp_path / "src"), names)
    dst = tmp_path / "dst"
    order = listing(src)
    out = run_job(["job", src, str(dst)] + argv_tail).expect_ok()
    lines = progress(out.stdout)
    assert [(k, t, old) for k, t, old, _ in lines] == [(k + 1, 7, os.fsdecode(old)) for k, old in enumerate(order)]
    # Each new name is the prefix and 8 hex digits, given once, and names
    # whole copies; nothing else is made.
    records, in_flight = check_nothing_lost(src, dst, order, {}, list_name=os.fsencode(list_name),
                                            prefix=os.fsencode(prefix))
    assert [(os.fsdecode(old), os.fsdecode(new)) for old, new in records] == \
        [(old, new) for _, _, old, new in lines]
    assert (len(records), in_flight) == (len(names), {})


@pytest.mark.parametrize("base", ["a", "x" * 29, "y" * 30, "z" * 31, "long_" * 12])
def test_old_name_padded_to_30_never_cut(tmp_path, base):
    src = make_dataset(str(tmp_path / "src"), [base])
    out = run_job(["job", src, str(tmp_path / "dst")], prelude=uuid_prelude([0xabc])).expect_ok()
    field = base.ljust(30).encode()
    assert (tmp_path / "dst/rename.txt").read_bytes() == field + b" -> 00000abc" + eol()
    assert out.stdout == b"1/1 " + field + b" -> 00000abc" + eol()


def test_several_dots_and_same_base_twice(tmp_path):
    src = make_dataset(str(tmp_path / "src"), ["a.b", "a"])
    (tmp_path / "src/Annotations/a.txt").write_bytes(b"other")
    dst = tmp_path / "dst"
    order = listing(src)
    run_job(["job", src, str(dst)]).expect_ok()
    # a.txt counts as an entry, but its pair is a.xml / a.jpg
    records, in_flight = check_nothing_lost(src, dst, order, {})
    assert sorted(old for old, _ in records) == [b"a", b"a", b"a.b"]
    assert in_flight == {}


def test_empty_annotations_folder(tmp_path):
    src = make_dataset(str(tmp_path / "src"), [])
    dst = tmp_path / "deep" / "er" / "dst"
    out = run_job(["job", src, str(dst)], epilogue=(
        "report['closed'] = module.rename_file.closed\n"
        "report['num'] = module.num\n"
        "report['loop globals'] = sorted(n for n in ('i', 'name', 'basename', 'ext', 'to_name',"
        " 'from_file', 'to_file') if n in module.__dict__)\n")).expect_ok()
    assert out.stdout == b""
    assert tree(dst) == {"Annotations": "dir", "JPEGImages": "dir", "rename.txt": b""}
    assert out.report == {"closed": True, "num": 0, "loop globals": []}


def test_existing_destination_used_as_it_is(tmp_path):
    src = make_dataset(str(tmp_path / "src"), ["a"])
    dst = tmp_path / "dst"
    make_dataset(str(dst), ["kept"])
    (dst / "JPEGImages" / "sub").mkdir()
    os.symlink("nowhere", str(dst / "Annotations" / "dangling"))
    before = tree(dst)
    run_job(["job", src, str(dst)]).expect_ok()
    after = tree(dst)
    assert {k: v for k, v in after.items() if k in before} == before
    assert len(set(after) - set(before)) == 3  # two copies and the list


def test_second_run_truncates_list_and_adds_copies(tmp_path):
    src = make_dataset(str(tmp_path / "src"), ["a", "b", "c"])
    dst = tmp_path / "dst"
    run_job(["job", src, str(dst)]).expect_ok()
    first = tree(dst)
    first_records = rename_records(str(dst / "rename.txt"), listing(src))
    run_job(["job", src, str(dst)]).expect_ok()
    second = tree(dst)
    second_records = rename_records(str(dst / "rename.txt"), listing(src))
    assert len(second_records) == 3
    assert {n for _, n in first_records}.isdisjoint(n for _, n in second_records)
    assert all(second[k] == v for k, v in first.items() if k != "rename.txt")
    assert len([k for k in second if k.startswith("Annotations/")]) == 6
    assert len([k for k in second if k.startswith("JPEGImages/")]) == 6


def run_failing_at_pair(tmp_path, broken_pair, break_it):
    """Dataset of four pairs; break_it(src, base) breaks the pair listed at
    position broken_pair.  Returns (outcome, the pairs listed before the
    broken one once it is broken, dst)."""
    src = make_dataset(str(tmp_path / "src"), ["p0", "p1", "p2", "p3"])
    broken = listing(src)[broken_pair]
    break_it(src, os.fsdecode(broken))
    order = listing(src)
    order = [os.fsdecode(n) for n in order[:order.index(broken)]]
    dst = tmp_path / "dst"
    out = run_job(["job", src, str(dst)], epilogue=(
        "report['to_file'] = module.to_file\n"
        "report['closed'] = module.rename_file.closed\n"
        "report['builtins'] = module.__builtins__ is __import__('__builtin__')\n"))
    return out, order, dst


def no_xml_but_folder(src, base):
    os.remove(os.path.join(src, "Annotations", base + ".xml"))
    os.mkdir(os.path.join(src, "Annotations", base + ".d"))


def no_image(src, base):
    os.remove(os.path.join(src, "JPEGImages", base + ".jpg"))


BREAKS = [
    # id, how the pair is broken, the step that fails
    ("entry without xml", no_xml_but_folder, step.copy_annotation),
    ("annotation without image", no_image, step.copy_image),
]


@pytest.mark.parametrize("break_it,line", table_params(BREAKS))
@pytest.mark.parametrize("broken_pair", [0, 2, 3])
def test_failure_part_way_keeps_what_was_done(tmp_path, broken_pair, break_it, line):
    out, before, dst = run_failing_at_pair(tmp_path, broken_pair, break_it)
    out.expect_error("IOError", line)
    assert out.error["errno"] == 2
    assert out.in_sys_modules
    assert out.report["closed"] is False and out.report["builtins"] is True
    done = progress(out.stdout)
    assert [old for _, _, old, _ in done] == before
    # Records of the finished pairs are in the list; the broken pair leaves
    # nothing, not even the annotation copied before its image failed.
    assert rename_records(str(dst / "rename.txt"), [os.fsencode(old) for old in before]) == \
        [(old, new) for _, _, old, new in done]
    snap = tree(dst)
    xml_copies = [k for k in snap if k.startswith("Annotations/")]
    assert len(xml_copies) == len(before)
    assert len([k for k in snap if k.startswith("JPEGImages/")]) == len(before)
    assert all(not os.path.basename(k).startswith(".") for k in snap), sorted(snap)
    assert os.fsdecode(out.report["to_file"]).endswith(".xml" if line == step.copy_annotation else ".jpg")


def test_lost_stdout_after_the_record(tmp_path):
    src = make_dataset(str(tmp_path / "src"), ["a", "b"])
    dst = tmp_path / "dst"
    out = run_job(["job", src, str(dst)], prelude=faults.prelude("del _sys.stdout"))
    out.expect_error("RuntimeError", step.print_progress)
    assert out.error["message"] == "lost sys.stdout"
    assert len(rename_records(str(dst / "rename.txt"), listing(src))) == 1


def test_success_leaves_globals_and_builtins(tmp_path):
    src = make_dataset(str(tmp_path / "src"), ["a", "b"])
    dst = tmp_path / "dst"
    out = run_job(["job", src, str(dst), "q"], prelude=uuid_prelude([5, 6]), epilogue=(
        "import __builtin__\n"
        "g = module.__dict__\n"
        "report['builtins'] = g['__builtins__'] is __builtin__\n"
        "report['test'] = g['__test__']\n"
        "report['values'] = [g[n] for n in ('i', 'num', 'to_name', 'file_name', 'prefix')]\n"
        "report['modules'] = [g[n] is sys.modules[n] for n in ('os', 'shutil', 'sys', 'uuid')]\n"
        "report['closed'] = g['rename_file'].closed\n"
        "report['last'] = [g['from_file'], g['to_file']]\n")).expect_ok()
    r = out.report
    assert r["builtins"] is True and r["test"] == {} and r["closed"] is True
    assert r["values"] == [1, 2, b"q00000006", b"qrename.txt", b"q"]
    assert r["modules"] == [True] * 4
    # joined by the host's os.path, with its separator
    assert r["last"][1] == os.fsencode(host_platform().sep.join([str(dst), "JPEGImages", "q00000006.jpg"]))
