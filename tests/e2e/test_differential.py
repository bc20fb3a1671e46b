"""Module against the reference job script: for the same dataset, argv and
UUID draws both must leave byte-identical destination trees and print the
same lines; for the same injected failure both must raise the same
exception, with the same message, at the same step line."""
import os
import shutil

import pytest

from harness import make_dataset, rename_list_prelude, run_job, tree, uuid_prelude

TIME_LOWS = [0x1a2b3c4d, 0x00000001, 0xdeadbeef, 0x0badf00d, 0x7fffffff, 0xfffffffe,
             0x00c0ffee, 0x12345678, 0x9abcdef0, 0x0f0f0f0f, 0xf0f0f0f0, 0x31415926]


def run_both(tmp_path, argv_tail, prelude="", source_names=(), build=None, prepare_dst=None,
             argv_head=("job",)):
    """Runs the module, then the reference, each into a fresh tmp_path/dst at
    the same path (messages name paths); build(src) edits the dataset once,
    prepare_dst(dst) the destination before each run.  Returns both outcomes
    with their destination trees."""
    src = make_dataset(str(tmp_path / "src"), source_names)
    if build:
        build(src)
    results = []
    for reference in (False, True):
        dst = tmp_path / "dst"
        if dst.exists():
            shutil.rmtree(dst)
        if prepare_dst:
            prepare_dst(str(dst))
        argv = list(argv_head) + [a.format(src=src, dst=str(dst)) for a in argv_tail]
        out = run_job(argv, prelude=uuid_prelude(TIME_LOWS) + prelude, reference=reference)
        assert out.returncode == 0, out.describe()
        results.append((out, tree(dst)))
    return results


DATASETS = {
    "empty": [],
    "one": ["2007_000027"],
    "dozen": ["%06d" % (n * 7) for n in range(12)],
    "long names": ["a_base_name_that_is_longer_than_thirty_characters",
                   "exactly_thirty_characters_long", "twenty_nine_characters_long__"],
    "several dots": ["a.b", "x.y.z", "trailing."],
    "odd bytes": [b"caf\xe9", "with space", "caf\u00e9", "-dash", "x" * 200],
}

ARGVS = {
    "no prefix": ["{src}", "{dst}"],
    "empty prefix": ["{src}", "{dst}", ""],
    "prefix p_": ["{src}", "{dst}", "p_"],
    "extra items ignored": ["{src}", "{dst}", "p_", "ignored", "also ignored"],
}


@pytest.mark.parametrize("argv_tail", ARGVS.values(), ids=list(ARGVS))
@pytest.mark.parametrize("names", DATASETS.values(), ids=list(DATASETS))
def test_same_tree_list_and_output(tmp_path, names, argv_tail):
    (mod, mod_tree), (ref, ref_tree) = run_both(tmp_path, argv_tail, source_names=names)
    mod.expect_ok()
    ref.expect_ok()
    assert mod_tree == ref_tree
    assert mod.stdout == ref.stdout
    # Both really copied every pair (the reference alone could be wrong too).
    assert len([p for p in mod_tree if p.startswith("Annotations/")]) == len(names)
    assert mod.stdout.count(b"\n") == len(names)


# Host objects of other shapes than the usual ones, where the job must
# behave as the plain script does.
SHAPES = {
    "stdout without soft-space slot": "import sys\nclass _O(object):\n    __slots__ = ('d',)\n"
                                      "    def write(self, s): sys.__stdout__.write(s)\nsys.stdout = _O()\n",
    "listing is a list subclass": "import os\n_l = os.listdir\nclass _L(list): pass\n"
                                  "os.listdir = lambda p: _L(_l(p))\n",
    "listing is a tuple": "import os\n_l = os.listdir\nos.listdir = lambda p: tuple(_l(p))\n",
    "listing is a dict by position": "import os\n_l = os.listdir\nos.listdir = lambda p: dict(enumerate(_l(p)))\n",
    "argv is a tuple": "import sys\nsys.argv = tuple(sys.argv)\n",
    "argv items are unicode": "import sys\nsys.argv = [unicode(a) for a in sys.argv]\n",
    "splitext gives a list": "import os.path\n_s = os.path.splitext\nos.path.splitext = lambda n: list(_s(n))\n",
    "prefix is a str subclass": "import sys\nclass _S(str): pass\nsys.argv[3] = _S('q_')\n",
}


@pytest.mark.parametrize("prelude", SHAPES.values(), ids=list(SHAPES))
def test_same_result_for_other_shapes(tmp_path, prelude):
    (mod, mod_tree), (ref, ref_tree) = run_both(tmp_path, ARGVS["prefix p_"], prelude, ["a", "b", "c"])
    ref.expect_ok()
    mod.expect_ok()
    assert mod_tree == ref_tree and mod.stdout == ref.stdout
    assert mod.stdout.count(b"\n") == 3


# Where the module's own texts are not the plain host's: (prelude, step line,
# the module's type and message, the reference's type and message).
OWN_TEXTS = {
    "too many values, tuple": ("import os.path\nos.path.splitext = lambda n: (n, 1, 2)\n", 34,
                               ("ValueError", "too many values to unpack (expected 2)"),
                               ("ValueError", "too many values to unpack")),
    "too many values, iterator": ("import os.path\nos.path.splitext = lambda n: iter((n, 1, 2))\n", 34,
                                  ("ValueError", "too many values to unpack (expected 2)"),
                                  ("ValueError", "too many values to unpack")),
    "no __import__": ("import __builtin__\ndel __builtin__.__import__\n", 1,
                      ("AttributeError", "'module' object has no attribute '__import__'"),
                      ("ImportError", "__import__ not found")),
}


@pytest.mark.parametrize("prelude,line,mod_error,ref_error", OWN_TEXTS.values(), ids=list(OWN_TEXTS))
def test_own_texts(tmp_path, prelude, line, mod_error, ref_error):
    (mod, mod_tree), (ref, ref_tree) = run_both(tmp_path, ARGVS["no prefix"], prelude, ["a"])
    mod.expect_error(mod_error[0], line)
    ref.expect_error(ref_error[0], line)
    assert (mod.error["message"], ref.error["message"]) == (mod_error[1], ref_error[1])
    assert mod_tree == ref_tree


def add_txt_beside_xml(src):
    with open(os.path.join(src, "Annotations", "a.txt"), "wb") as f:
        f.write(b"not an annotation")


def test_same_base_name_twice(tmp_path):
    (mod, mod_tree), (ref, ref_tree) = run_both(
        tmp_path, ARGVS["prefix p_"], source_names=["a", "b"], build=add_txt_beside_xml)
    mod.expect_ok()
    assert mod_tree == ref_tree and mod.stdout == ref.stdout
    assert mod.stdout.count(b" a  ") == 2


# Failures injected before the import; each row is (prelude, dataset names,
# expected exception type, expected step line).  The line is checked on both
# sides, so a row also pins where the module must fail.
SHUTIL_COPY_FAILS_AT = r'''
import shutil as _shutil
_real_copy = _shutil.copy
_calls = [0]
def _copy(a, b):
    _calls[0] += 1
    if _calls[0] == %d:
        raise IOError(28, "No space left on device", b)
    return _real_copy(a, b)
_shutil.copy = _copy
'''

OS_PATH_RAISES = r'''
import os.path as _p
_real = getattr(_p, %(name)r)
_calls = [0]
def _fake(*args):
    if str(args[0]).endswith(%(suffix)r):
        _calls[0] += 1
        if _calls[0] == %(at)d:
            raise OSError(13, "Permission denied", args[0])
    return _real(*args)
setattr(_p, %(name)r, _fake)
'''


def os_path_raises(name, at, suffix=""):
    """os.path.<name> raises at its at-th call on a path ending in suffix."""
    return OS_PATH_RAISES % {"name": name, "at": at, "suffix": suffix}


FAILURES = {
    "copy fails on the first annotation": (SHUTIL_COPY_FAILS_AT % 1, ["a", "b"], "IOError", 42),
    "copy fails on the first image": (SHUTIL_COPY_FAILS_AT % 2, ["a", "b"], "IOError", 46),
    "copy fails on the second pair": (SHUTIL_COPY_FAILS_AT % 3, ["a", "b"], "IOError", 42),
    "join fails for from_xml_dir": (os_path_raises("join", 1), ["a"], "OSError", 13),
    "join fails for to_jpg_dir": (os_path_raises("join", 4), ["a"], "OSError", 16),
    "join fails for the list path": (os_path_raises("join", 5), ["a"], "OSError", 27),
    "join fails for from_file": (os_path_raises("join", 6), ["a"], "OSError", 40),
    "join fails for the image to_file": (os_path_raises("join", 9), ["a"], "OSError", 45),
    "exists fails first": (os_path_raises("exists", 1), ["a"], "OSError", 18),
    "exists fails for the images": (os_path_raises("exists", 1, "JPEGImages"), ["a"], "OSError", 20),
    "splitext fails": (os_path_raises("splitext", 1), ["a"], "OSError", 34),
    "splitext gives one value": ("import os.path\nos.path.splitext = lambda n: (n,)\n",
                                 ["a"], "ValueError", 34),
    "splitext gives none": ("import os.path\nos.path.splitext = lambda n: iter([])\n",
                            ["a"], "ValueError", 34),
    "splitext not iterable": ("import os.path\nos.path.splitext = lambda n: 5\n",
                              ["a"], "TypeError", 34),
    "makedirs fails": ("import os\ndef _m(p): raise OSError(30, 'Read-only file system', p)\n"
                       "os.makedirs = _m\n", ["a"], "OSError", 19),
    "listdir fails": ("import os\ndef _l(p): raise OSError(5, 'Input/output error', p)\n"
                      "os.listdir = _l\n", ["a"], "OSError", 29),
    "sys.stdout deleted": ("import sys\ndel sys.stdout\n", ["a", "b"], "RuntimeError", 49),
    "stdout write fails": ("import sys\nclass _Out(object):\n"
                           "    softspace = 0\n"
                           "    def write(self, s): raise IOError(32, 'Broken pipe')\n"
                           "sys.stdout = _Out()\n", ["a"], "IOError", 49),
    "open removed from builtins": ("import __builtin__\ndel __builtin__.open\n", ["a"], "NameError", 27),
    "range removed from builtins": ("import __builtin__\ndel __builtin__.range\n", ["a"], "NameError", 32),
    "uuid1 raises": ("import uuid\ndef _u(): raise KeyError('clock')\nuuid.uuid1 = _u\n",
                     ["a"], "KeyError", 35),
    "uuid1 missing": ("import uuid\ndel uuid.uuid1\n", ["a"], "AttributeError", 35),
    "uuid text unsliceable": ("import uuid\nclass _T(object):\n"
                              "    def __str__(self): return 5\n"
                              "uuid.uuid1 = _T\n", ["a"], "TypeError", 35),
    "shutil.copy not callable": ("import shutil\nshutil.copy = 7\n", ["a"], "TypeError", 42),
    "os not importable": ("import sys\nsys.modules['os'] = None\n", ["a"], "ImportError", 1),
    "shutil not importable": ("import sys\nsys.modules['shutil'] = None\n", ["a"], "ImportError", 2),
    "uuid not importable": ("import sys\nsys.modules['uuid'] = None\n", ["a"], "ImportError", 4),
    "source root not a string": ("import sys\nsys.argv[1] = 5\n", ["a"], "AttributeError", 13),
    "exists result truth test raises": ("import os.path\nclass _T(object):\n"
                                        "    def __nonzero__(self): raise ZeroDivisionError('t')\n"
                                        "os.path.exists = lambda p: _T()\n", ["a"], "ZeroDivisionError", 18),
    "list write fails": (rename_list_prelude("    def write(self, s): raise IOError(5, 'Input/output error')\n"),
                         ["a"], "IOError", 48),
}


@pytest.mark.parametrize("prelude,names,type_name,line", FAILURES.values(), ids=list(FAILURES))
def test_same_failure(tmp_path, prelude, names, type_name, line):
    (mod, mod_tree), (ref, ref_tree) = run_both(tmp_path, ARGVS["prefix p_"], prelude, names)
    ref.expect_error(type_name, line)
    mod.expect_error(type_name, line)
    assert mod.error["message"] == ref.error["message"]
    assert mod.error["errno"] == ref.error["errno"]
    assert [e[1:] for e in mod.marlstone_entries] == [[line, "init marlstone"]]
    assert mod.in_sys_modules
    if line not in (27, 32):  # the module resolves open and range before the job
        assert mod_tree == ref_tree
        assert mod.stdout == ref.stdout


ARGV_FAILURES = {
    "no arguments": ([], "IndexError", 6),
    "source only": (["{src}"], "IndexError", 7),
    "missing source annotations": (["{dst}/none", "{dst}"], "OSError", 29),
    "list name too long": (["{src}", "{dst}", "p" * 300], "IOError", 27),
}


@pytest.mark.parametrize("argv_tail,type_name,line", ARGV_FAILURES.values(), ids=list(ARGV_FAILURES))
def test_same_argument_failure(tmp_path, argv_tail, type_name, line):
    (mod, mod_tree), (ref, ref_tree) = run_both(tmp_path, argv_tail, source_names=["a"])
    ref.expect_error(type_name, line)
    mod.expect_error(type_name, line)
    assert mod.error["message"] == ref.error["message"]
    assert mod_tree == ref_tree


def test_int_prefix_fails_where_the_sum_fails(tmp_path):
    # A replaced sys.argv may hold anything; a non-string prefix reaches the
    # concatenation of the list's name and fails there.
    prelude = "import sys\nsys.argv[3] = 5\n"
    (mod, mod_tree), (ref, ref_tree) = run_both(tmp_path, ARGVS["prefix p_"], prelude, ["a"])
    ref.expect_error("TypeError", 25)
    mod.expect_error("TypeError", 25)
    assert mod.error["message"] == ref.error["message"]
    assert mod_tree == ref_tree and "Annotations" in mod_tree


def list_path_is_a_folder(dst):
    os.makedirs(os.path.join(dst, "rename.txt"))


INPUT_FAILURES = {
    # an entry whose base name has no .xml (a sub-folder), listed among pairs
    "sub-folder in annotations": (lambda src: os.mkdir(os.path.join(src, "Annotations", "zz_dir")),
                                  None, "IOError", 2, 42),
    "annotation without image": (lambda src: os.remove(os.path.join(src, "JPEGImages", "b.jpg")),
                                 None, "IOError", 2, 46),
    "list path is a folder": (None, list_path_is_a_folder, "IOError", 21, 27),
}


@pytest.mark.parametrize("build,prepare_dst,type_name,errno,line", INPUT_FAILURES.values(),
                         ids=list(INPUT_FAILURES))
def test_same_input_failure(tmp_path, build, prepare_dst, type_name, errno, line):
    (mod, mod_tree), (ref, ref_tree) = run_both(tmp_path, ARGVS["no prefix"], "", ["a", "b"],
                                                build, prepare_dst)
    ref.expect_error(type_name, line)
    mod.expect_error(type_name, line)
    assert mod.error["message"] == ref.error["message"]
    assert mod.error["errno"] == ref.error["errno"] == errno
    assert mod_tree == ref_tree
    assert mod.stdout == ref.stdout


def test_soft_space_of_stdout(tmp_path):
    prelude = "import sys\nsys.stdout.write('x')\nsys.stdout.softspace = 1\n"
    (mod, mod_tree), (ref, ref_tree) = run_both(tmp_path, ARGVS["no prefix"], prelude, ["a", "b"])
    mod.expect_ok()
    assert mod.stdout == ref.stdout and mod.stdout.startswith(b"x 1/2 ")
    assert mod_tree == ref_tree
