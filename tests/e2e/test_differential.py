"""Module against the reference job script: for the same dataset, argv and
UUID draws both must leave byte-identical destination trees and print the
same lines; for the same injected failure both must raise the same
exception, with the same message, at the same step line.

Where a pair stops after its annotation was copied, or a copy's own error
names the file it writes, the module differs from the plain script by
design: it stages each copy in a hidden folder (`.marlstone-<pid>-<n>`)
and removes a pair that stopped. Those rows are compared with the
safeguarded script, which makes the module's host calls: the same
exception, message (the process number aside) and tree; the step line is
pinned on the module's side."""
import os
import re
import shutil

import pytest

import faults
from fake_uuid import uuid_prelude
import harness
from harness import SAFEGUARDED, on_host, run_job
from on_disk import make_dataset, tree
from step_table import step
from tables import table_params

TIME_LOWS = [0x1a2b3c4d, 0x00000001, 0xdeadbeef, 0x0badf00d, 0x7fffffff, 0xfffffffe,
             0x00c0ffee, 0x12345678, 0x9abcdef0, 0x0f0f0f0f, 0xf0f0f0f0, 0x31415926]


STAGED = str(SAFEGUARDED)


def without_pid(message):
    """A message with the process number of a staging folder's name taken out."""
    return re.sub(r"\.marlstone-[0-9]+-", ".marlstone-PID-", message)


def same_failure(mod, ref, type_name, line):
    """Both raised type_name with one message and errno; the module at
    `line`, and so did the reference unless it is the safeguarded script."""
    mod.expect_error(type_name, line)
    ref.expect_error(type_name, None if ref.reference == STAGED else line)
    assert without_pid(mod.error["message"]) == without_pid(ref.error["message"])
    assert mod.error["errno"] == ref.error["errno"]


def run_both(tmp_path, argv_tail, prelude="", source_names=(), build=None, prepare_dst=None,
             argv_head=("job",), reference=True):
    """Runs the module, then the reference (or the script `reference`), each
    into a fresh tmp_path/dst at the same path (messages name paths);
    build(src) edits the dataset once, prepare_dst(dst) the destination
    before each run.  Returns both outcomes with their destination trees."""
    src = make_dataset(str(tmp_path / "src"), source_names)
    if build:
        build(src)
    results = []
    for script in (False, reference):
        dst = tmp_path / "dst"
        if dst.exists():
            shutil.rmtree(dst)
        if prepare_dst:
            prepare_dst(str(dst))
        argv = list(argv_head) + [a.format(src=src, dst=str(dst)) for a in argv_tail]
        out = run_job(argv, prelude=uuid_prelude(TIME_LOWS) + prelude, reference=script)
        assert out.returncode == 0, out.describe()
        results.append((out, tree(dst)))
    return results


DATASETS = [
    ("empty", []),
    ("one", ["2007_000027"]),
    ("dozen", ["%06d" % (n * 7) for n in range(12)]),
    ("long names", ["a_base_name_that_is_longer_than_thirty_characters",
                    "exactly_thirty_characters_long", "twenty_nine_characters_long__"]),
    ("several dots", ["a.b", "x.y.z", "trailing."]),
    ("odd bytes", ["with space", "caf\u00e9", "-dash"]),
    ("undecodable byte", [b"caf\xe9", "with space"]),
    ("name of 200", ["x" * 200, "-dash"]),
]

ARGVS = dict([
    ("no prefix", ["{src}", "{dst}"]),
    ("empty prefix", ["{src}", "{dst}", ""]),
    ("prefix p_", ["{src}", "{dst}", "p_"]),
    ("extra items ignored", ["{src}", "{dst}", "p_", "ignored", "also ignored"]),
])


@pytest.mark.parametrize("argv_tail", table_params(ARGVS.items()))
@pytest.mark.parametrize("names", table_params(DATASETS))
def test_same_tree_list_and_output(tmp_path, names, argv_tail):
    if any(isinstance(n, bytes) and not is_utf8(n) for n in names):
        harness.needs("undecodable names")
    if any(len(n) >= 200 for n in names):
        harness.needs("paths past 260")
    (mod, mod_tree), (ref, ref_tree) = run_both(tmp_path, argv_tail, source_names=names)
    mod.expect_ok()
    ref.expect_ok()
    assert mod_tree == ref_tree
    assert mod.stdout == ref.stdout
    # Both really copied every pair (the reference alone could be wrong too).
    assert len([p for p in mod_tree if p.startswith("Annotations/")]) == len(names)
    assert mod.stdout.count(b"\n") == len(names)


def is_utf8(raw):
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


# Host objects of other shapes than the usual ones, where the job must
# behave as the plain script does.
SHAPES = [
    ("stdout without soft-space slot", "class _O(object):\n    __slots__ = ('d',)\n"
                                       "    def write(self, s): _sys.__stdout__.write(s)\n"
                                       "_sys.stdout = _O()"),
    ("listing is a list subclass", "class _L(list): pass\n"
                                   "install(_os, 'listdir', lambda p, real=_os.listdir: _L(real(p)))"),
    ("listing is a tuple", "install(_os, 'listdir', lambda p, real=_os.listdir: tuple(real(p)))"),
    ("listing is a dict by position",
     "install(_os, 'listdir', lambda p, real=_os.listdir: dict(enumerate(real(p))))"),
    ("argv is a tuple", "_sys.argv = tuple(_sys.argv)"),
    ("argv items are unicode", "_sys.argv = [unicode(a) for a in _sys.argv]"),
    ("splitext gives a list",
     "install(_os.path, 'splitext', lambda n, real=_os.path.splitext: list(real(n)))"),
    ("prefix is a str subclass", "class _S(str): pass\n_sys.argv[3] = _S('q_')"),
]


@pytest.mark.parametrize("shape", table_params(SHAPES))
def test_same_result_for_other_shapes(tmp_path, shape):
    (mod, mod_tree), (ref, ref_tree) = run_both(tmp_path, ARGVS["prefix p_"], faults.prelude(shape),
                                                ["a", "b", "c"])
    ref.expect_ok()
    mod.expect_ok()
    assert mod_tree == ref_tree and mod.stdout == ref.stdout
    assert mod.stdout.count(b"\n") == 3


def add_txt_beside_xml(src):
    with open(os.path.join(src, "Annotations", "a.txt"), "wb") as f:
        f.write(b"not an annotation")


def test_same_base_name_twice(tmp_path):
    (mod, mod_tree), (ref, ref_tree) = run_both(
        tmp_path, ARGVS["prefix p_"], source_names=["a", "b"], build=add_txt_beside_xml)
    mod.expect_ok()
    assert mod_tree == ref_tree and mod.stdout == ref.stdout
    assert mod.stdout.count(b" a  ") == 2


# Failures injected before the import; each row is (id, prelude lines that
# draw on the library of faults, dataset names, expected exception type,
# expected step line, the script compared with).  The line is checked on
# both sides (the module's alone against the safeguarded script), so a row
# also pins where the module must fail.
NO_SPACE = "error=lambda src, dst: IOError(28, 'No space left on device', dst)"
DENIED = "error=lambda path, *rest: OSError(13, 'Permission denied', path)"
FAILURES = [
    ("copy fails on the first annotation", "fault(_shutil, 'copy', nth=1, %s)" % NO_SPACE,
     ["a", "b"], "IOError", step.copy_annotation, STAGED),
    ("copy fails on the first image", "fault(_shutil, 'copy', nth=2, %s)" % NO_SPACE,
     ["a", "b"], "IOError", step.copy_image, STAGED),
    ("copy fails on the second pair", "fault(_shutil, 'copy', nth=3, %s)" % NO_SPACE,
     ["a", "b"], "IOError", step.copy_annotation, STAGED),
    ("join fails for from_xml_dir", "fault(_os.path, 'join', nth=1, %s)" % DENIED, ["a"],
     "OSError", step.name_from_xml_dir),
    ("join fails for to_jpg_dir", "fault(_os.path, 'join', nth=4, %s)" % DENIED, ["a"],
     "OSError", step.name_to_jpg_dir),
    ("join fails for the list path", "fault(_os.path, 'join', nth=5, %s)" % DENIED, ["a"],
     "OSError", step.open_rename_list),
    ("join fails for from_file", "fault(_os.path, 'join', nth=6, %s)" % DENIED, ["a"],
     "OSError", step.name_source_annotation),
    ("join fails for the image to_file", "fault(_os.path, 'join', nth=9, %s)" % DENIED,
     ["a"], "OSError", step.name_new_image, STAGED),
    ("exists fails first", "fault(_os.path, 'exists', nth=1, %s)" % DENIED, ["a"], "OSError",
     step.look_for_to_xml_dir),
    ("exists fails for the images", "fault(_os.path, 'exists', ends_with('JPEGImages'), %s)" % DENIED,
     ["a"], "OSError", step.look_for_to_jpg_dir),
    ("splitext fails", "fault(_os.path, 'splitext', nth=1, %s)" % DENIED, ["a"], "OSError",
     step.split_entry_name),
    ("makedirs fails", "fault(_os, 'makedirs', nth=None, "
                       "error=lambda p, *rest: OSError(30, 'Read-only file system', p))",
     ["a"], "OSError", step.make_to_xml_dir),
    ("listdir fails", "fault(_os, 'listdir', nth=None, "
                      "error=lambda p: OSError(5, 'Input/output error', p))", ["a"], "OSError",
     step.list_names),
    ("sys.stdout deleted", "del _sys.stdout", ["a", "b"], "RuntimeError", step.print_progress),
    ("stdout write fails", "_sys.stdout = Out(error=lambda text: IOError(32, 'Broken pipe'))",
     ["a"], "IOError", step.print_progress),
    ("uuid1 raises", "fault(_sys.modules['uuid'], 'uuid1', nth=None, error=lambda: KeyError('clock'))",
     ["a"], "KeyError", step.draw_new_name),
    ("uuid1 missing", "del _sys.modules['uuid'].uuid1", ["a"], "AttributeError", step.draw_new_name),
    ("uuid text unsliceable", "class _T(object):\n"
                              "    def __str__(self): return 5\n"
                              "_sys.modules['uuid'].uuid1 = _T", ["a"], "TypeError",
     step.draw_new_name),
    ("shutil.copy not callable", "_shutil.copy = 7", ["a"], "TypeError", step.copy_annotation),
    ("os not importable", "_sys.modules['os'] = None", ["a"], "ImportError", step.import_os),
    ("shutil not importable", "_sys.modules['shutil'] = None", ["a"], "ImportError", step.import_shutil),
    ("uuid not importable", "_sys.modules['uuid'] = None", ["a"], "ImportError", step.import_uuid),
    # posixpath.join takes an attribute of the root, ntpath.join its length
    ("source root not a string", "_sys.argv[1] = 5", ["a"],
     on_host("AttributeError", "TypeError"), step.name_from_xml_dir),
    ("exists result truth test raises",
     "class _T(object):\n"
     "    def __nonzero__(self): raise ZeroDivisionError('t')\n"
     "install(_os.path, 'exists', lambda p: _T())", ["a"], "ZeroDivisionError", step.look_for_to_xml_dir),
    ("list write fails",
     "rename_list_fails('write', error=lambda text: IOError(5, 'Input/output error'))",
     ["a"], "IOError", step.write_record),
]


@pytest.mark.parametrize("fault,names,type_name,line,reference",
                         table_params([row + (True,) * (6 - len(row)) for row in FAILURES]))
def test_same_failure(tmp_path, fault, names, type_name, line, reference):
    (mod, mod_tree), (ref, ref_tree) = run_both(tmp_path, ARGVS["prefix p_"], faults.prelude(fault),
                                                names, reference=reference)
    same_failure(mod, ref, type_name, line)
    assert [e[1:] for e in mod.marlstone_entries] == [[line, "init marlstone"]]
    assert mod.in_sys_modules
    assert mod_tree == ref_tree
    assert mod.stdout == ref.stdout


ARGV_FAILURES = [
    ("no arguments", [], "IndexError", step.read_from_dir),
    ("source only", ["{src}"], "IndexError", step.read_to_dir),
    ("missing source annotations", ["{dst}/none", "{dst}"], "OSError", step.list_names),
    ("list name too long", ["{src}", "{dst}", "p" * 300], "IOError", step.open_rename_list),
]


@pytest.mark.parametrize("argv_tail,type_name,line", table_params(ARGV_FAILURES))
def test_same_argument_failure(tmp_path, argv_tail, type_name, line):
    (mod, mod_tree), (ref, ref_tree) = run_both(tmp_path, argv_tail, source_names=["a"])
    ref.expect_error(type_name, line)
    mod.expect_error(type_name, line)
    assert mod.error["message"] == ref.error["message"]
    assert mod_tree == ref_tree


def test_int_prefix_fails_where_the_sum_fails(tmp_path):
    # A replaced sys.argv may hold anything; a non-string prefix reaches the
    # concatenation of the list's name and fails there.
    prelude = faults.prelude("_sys.argv[3] = 5")
    (mod, mod_tree), (ref, ref_tree) = run_both(tmp_path, ARGVS["prefix p_"], prelude, ["a"])
    ref.expect_error("TypeError", step.prefix_list_name)
    mod.expect_error("TypeError", step.prefix_list_name)
    assert mod.error["message"] == ref.error["message"]
    assert mod_tree == ref_tree and "Annotations" in mod_tree


def list_path_is_a_folder(dst):
    os.makedirs(os.path.join(dst, "rename.txt"))


INPUT_FAILURES = [
    # an entry whose base name has no .xml (a sub-folder), listed among pairs
    ("sub-folder in annotations", lambda src: os.mkdir(os.path.join(src, "Annotations", "zz_dir")),
     None, "IOError", 2, step.copy_annotation),
    ("annotation without image", lambda src: os.remove(os.path.join(src, "JPEGImages", "b.jpg")),
     None, "IOError", 2, step.copy_image, STAGED),
    ("list path is a folder", None, list_path_is_a_folder, "IOError", on_host(21, 13), step.open_rename_list),
]


@pytest.mark.parametrize("build,prepare_dst,type_name,errno,line,reference",
                         table_params([row + (True,) * (7 - len(row)) for row in INPUT_FAILURES]))
def test_same_input_failure(tmp_path, build, prepare_dst, type_name, errno, line, reference):
    (mod, mod_tree), (ref, ref_tree) = run_both(tmp_path, ARGVS["no prefix"], "", ["a", "b"],
                                                build, prepare_dst, reference=reference)
    same_failure(mod, ref, type_name, line)
    assert mod.error["errno"] == errno
    assert mod_tree == ref_tree
    assert mod.stdout == ref.stdout


def test_soft_space_of_stdout(tmp_path):
    prelude = faults.prelude("_sys.stdout.write('x')", "_sys.stdout.softspace = 1")
    (mod, mod_tree), (ref, ref_tree) = run_both(tmp_path, ARGVS["no prefix"], prelude, ["a", "b"])
    mod.expect_ok()
    assert mod.stdout == ref.stdout and mod.stdout.startswith(b"x 1/2 ")
    assert mod_tree == ref_tree
