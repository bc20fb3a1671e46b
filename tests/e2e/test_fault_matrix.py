"""The fault matrix: every step of start-up and of the job that the host can
make fail, each made to fail alone in a fresh child.

For every case the importer must see the failing call's own exception, a
traceback whose one "marlstone.py" entry (the step line, "init marlstone")
comes right after the importer's frame and before the frames of host Python
code that raised inside the step, and a run that stopped there: the globals
bound, the destination tree and the progress lines are those of the steps
before it. Where the reference script fails the same way it must fail at the
same line with the same exception (and, for most cases, leave the same tree);
where its text differs by definition, at the same line with its own.

The ways in through the host come from the library of faults (faults.py).

Every run works in its own folder with relative paths "src" and "dst", so
that messages naming paths are the same for the module and the reference.
"""
import dataclasses
import os
from typing import Optional

import pytest

import faults
import harness
from fake_uuid import uuid_prelude
from nothing_lost import listing, rename_records
from on_disk import make_dataset, tree
from step_table import step
from tables import table_params

# The job's globals in the order of their first binding.
ORDER = ["os", "shutil", "sys", "uuid", "from_dir", "to_dir", "prefix", "from_xml_dir",
         "from_jpg_dir", "to_xml_dir", "to_jpg_dir", "file_name", "rename_file", "names", "num",
         "i", "name", "basename", "ext", "to_name", "from_file", "to_file", "__test__"]

# The new base names the fake uuid1 gives, pair by pair.
DRAWN = [0x1a2b3c4d, 0x2b3c4d5e, 0x3c4d5e6f]
NAME1 = "%08x" % DRAWN[0]

EPILOGUE = faults.RESTORE + r'''
_ns = module.__dict__ if module is not None else {}
report["bound"] = [unicode(n) for n in %r if n in _ns]
report["i"] = _ns["i"] if type(_ns.get("i")) is int else None
''' % (ORDER,)


def upto(last, without=()):
    """The globals bound up to and including `last`, less `without`."""
    names = ORDER[:ORDER.index(last) + 1] if last else []
    return [n for n in names if n not in without]


@dataclasses.dataclass(frozen=True)
class After:
    """What the run left: real destination folders ("A": Annotations, "J":
    JPEGImages), records in the rename list (None: no list), copies made,
    progress lines printed."""
    dirs: str = ""
    records: Optional[int] = None
    xml: int = 0
    jpg: int = 0
    lines: int = 0


NOTHING = After()
READY = After(dirs="AJ")          # folders made, no rename list yet
LISTED = After(dirs="AJ", records=0)
PAIR_DONE = After("AJ", 1, 1, 1, 1)


# --- layouts: what the run's folder holds before the child starts ---------

def layout(cwd, kind):
    src = os.path.join(cwd, "src")
    dst = os.path.join(cwd, "dst")
    if kind == "one":
        make_dataset(src, ["a"])
    elif kind == "two":
        make_dataset(src, ["a", "b"])
    elif kind == "no_annotations":
        os.makedirs(os.path.join(src, "JPEGImages"))
    elif kind == "folder_entry":
        make_dataset(src, [])
        os.makedirs(os.path.join(src, "Annotations", "sub"))
    elif kind == "no_image":
        make_dataset(src, ["a"], jpg={})
    elif kind in ("dangling_A", "dangling_J"):
        make_dataset(src, ["a"])
        os.makedirs(dst)
        if kind == "dangling_J":
            os.makedirs(os.path.join(dst, "Annotations"))
        os.symlink("nowhere", os.path.join(dst, "Annotations" if kind == "dangling_A" else "JPEGImages"))
    elif kind == "dst_is_file":
        make_dataset(src, ["a"])
        with open(dst, "wb") as f:
            f.write(b"not a folder")
    elif kind == "list_is_folder":
        make_dataset(src, ["a"])
        os.makedirs(os.path.join(dst, "rename.txt"))
    elif kind == "taken":
        make_dataset(src, ["a"])
        os.makedirs(os.path.join(dst, "Annotations"))
        with open(os.path.join(dst, "Annotations", NAME1 + ".xml"), "wb") as f:
            f.write(b"already here")
    else:
        raise ValueError(kind)


def observed_after(cwd, before, stdout):
    dst = os.path.join(cwd, "dst")
    dirs = "".join(tag for tag, sub in (("A", "Annotations"), ("J", "JPEGImages"))
                   if os.path.isdir(os.path.join(dst, sub)) and not os.path.islink(os.path.join(dst, sub)))
    lists = [n for n in (os.listdir(dst) if os.path.isdir(dst) else [])
             if n.endswith("rename.txt") and os.path.isfile(os.path.join(dst, n))]
    records = None
    if lists:
        assert len(lists) == 1, lists
        src = os.path.join(cwd, "src")
        order = listing(src) if os.path.isdir(os.path.join(src, "Annotations")) else []
        records = len(rename_records(os.path.join(dst, lists[0]), order,
                                     prefix=lists[0][:-len("rename.txt")]))

    def new_files(sub):
        folder = os.path.join(dst, sub)
        if not os.path.isdir(folder):
            return 0
        return len([n for n in os.listdir(folder) if os.path.join(sub, n) not in before])

    lines = len([l for l in stdout.split(b"\n") if l.strip()])
    return After(dirs, records, new_files("Annotations"), new_files("JPEGImages"), lines)


@dataclasses.dataclass(frozen=True)
class Case:
    id: str
    step: int
    prelude: str
    type: str
    message: Optional[str]       # the exact text; None: the host's own (os_text)
    inner: tuple = ()            # function names of the host frames after the module's entry
    bound: tuple = ()
    after: After = NOTHING
    layout: str = "one"
    argv: tuple = ("prog", "src", "dst")
    i: Optional[int] = None      # the last position bound, where the loop ran
    drawn: tuple = tuple(DRAWN)  # what uuid1 gives, draw by draw
    # "full": the reference fails the same way and leaves the same tree;
    # "same": same exception, line and inner frames (its side effects differ);
    # "own": the reference fails at the same line with its own exception,
    #        reference_error, and leaves the same tree;
    # None: the reference has no such failure.
    reference: Optional[str] = "full"
    reference_error: Optional[tuple] = None   # ("own") the reference's type and message


def case(id, step, prelude, type, message, **kw):
    """A row of the table: (its id, the Case)."""
    if "bound" in kw:
        kw["bound"] = tuple(kw["bound"])
    return ("%02d-%s" % (step, id), Case(id, step, prelude, type, message, **kw))


ARGS = upto("uuid")
READ = upto("prefix")
FOLDERS = upto("to_jpg_dir")
OPENED = upto("rename_file")
IN_PAIR = upto("to_file")
ENOENT = "[Errno 2] No such file or directory: "


def host_path(path):
    """A "/"-separated relative path as the host under test joins it."""
    return harness.host_join(*path.split("/"))


def at(path):
    """host_path(path) as a Python 2 literal, for a prelude."""
    return repr(host_path(path))


def named(text, path):
    """An error text that ends in the repr of the path the host was given."""
    return text + repr(host_path(path))


def os_text(text):
    """The text of an error that the system's own calls give, `text` here;
    the Windows host's are its own (WindowsError and its texts), so there
    the module's text is compared with the reference script's (None)."""
    return harness.on_host(text, None)


def range_too_large_row():
    """A listing that claims 2 ** 62 entries, as the host's widths take it.
    Where its sizes do not hold that (a 32-bit Py_ssize_t), len() itself
    overflows, as it does for the reference script. Where they do, range()
    gets the count: a host integer that holds it too (a 64-bit C long) makes
    range() run out of memory; a 32-bit one (64-bit Windows) cannot take it,
    and range() refuses a list that long."""
    widths = harness.host_widths()
    if widths.maxsize < 2 ** 62:
        return case("length too large", step.count_names, "listdir_gives(Sized(2 ** 62))", "OverflowError",
                    "long int too large to convert to int", bound=upto("names"), after=LISTED)
    if widths.maxint >= 2 ** 62:
        return case("range too large", step.walk_pairs, "listdir_gives(Sized(2 ** 62))", "MemoryError", "",
                    bound=upto("num"), after=LISTED)
    return case("range too many items", step.walk_pairs, "listdir_gives(Sized(2 ** 62))", "OverflowError",
                "range() result has too many items", bound=upto("num"), after=LISTED)


CASES = [
    # start-up: the cached builtins, resolved before the job runs
    case("open removed", step.resolve_open, "del _bi.open", "NameError", "name 'open' is not defined",
         reference="same"),
    case("range removed", step.resolve_range, "del _bi.range", "NameError", "name 'range' is not defined",
         reference="same"),
    # the imports
    case("builtins module replaced", step.resolve_open, "_sys.modules['__builtin__'] = None", "NameError",
         "name 'open' is not defined", reference=None),
    case("os is None", step.import_os, "_sys.modules['os'] = None", "ImportError", "No module named os"),
    case("os refused", step.import_os, "block_import('os')", "Injected", "import of os refused",
         inner=("blocking_import",)),
    case("__import__ removed", step.import_os, "del _bi.__import__", "AttributeError",
         "'module' object has no attribute '__import__'", reference="own",
         reference_error=("ImportError", "__import__ not found")),
    case("shutil is None", step.import_shutil, "_sys.modules['shutil'] = None", "ImportError",
         "No module named shutil", bound=upto("os")),
    case("sys is None", step.import_sys, "_sys.modules['sys'] = None", "ImportError", "No module named sys",
         bound=upto("shutil")),
    case("uuid is None", step.import_uuid, "_sys.modules['uuid'] = None", "ImportError",
         "No module named uuid",
         bound=upto("sys")),
    case("uuid refused", step.import_uuid, "block_import('uuid')", "Injected", "import of uuid refused",
         inner=("blocking_import",), bound=upto("sys")),
    # the arguments
    case("argv empty", step.read_from_dir, "", "IndexError", "list index out of range", argv=("prog",),
         bound=ARGS),
    case("argv missing", step.read_from_dir, "del _sys.argv", "AttributeError",
         "'module' object has no attribute 'argv'", bound=ARGS),
    case("argv short", step.read_to_dir, "", "IndexError", "list index out of range", argv=("prog", "src"),
         bound=upto("from_dir")),
    case("argv length", step.count_arguments, "_sys.argv = Argv(None)", "Injected", "argv length",
         inner=("__len__",), bound=READ),
    case("argv dropped", step.count_arguments,
         "class VanishingArgv(Argv):\n"
         "    def __getitem__(self, k):\n"
         "        if k == 2: del _sys.argv\n"
         "        return Argv.__getitem__(self, k)\n"
         "_sys.argv = VanishingArgv(3)", "AttributeError",
         "'module' object has no attribute 'argv'", bound=READ),
    case("argv item 3", step.read_prefix, "_sys.argv = Argv(4)", "Injected", "argv item 3",
         inner=("__getitem__",), bound=READ),
    case("prefix is a path", step.read_prefix, "", "ValueError",
         "prefix must be a plain name, not a path: 'a/b'",
         argv=("prog", "src", "dst", "a/b"), bound=READ, reference=None),
    # the four folders
    case("join", step.name_from_xml_dir, "fault(_os.path, 'join', args_are('src', 'Annotations'))",
         "Injected", "join call 1", inner=("fake",), bound=READ),
    case("join", step.name_from_jpg_dir, "fault(_os.path, 'join', args_are('src', 'JPEGImages'))", "Injected",
         "join call 1", inner=("fake",), bound=upto("from_xml_dir")),
    case("join", step.name_to_xml_dir, "fault(_os.path, 'join', args_are('dst', 'Annotations'))", "Injected",
         "join call 1", inner=("fake",), bound=upto("from_jpg_dir")),
    case("join", step.name_to_jpg_dir, "fault(_os.path, 'join', args_are('dst', 'JPEGImages'))", "Injected",
         "join call 1", inner=("fake",), bound=upto("to_xml_dir")),
    # the destination folders
    case("exists", step.look_for_to_xml_dir,
         "fault(_os.path, 'exists', args_are(%s))" % at('dst/Annotations'), "Injected",
         "exists call 1", inner=("fake",), bound=FOLDERS),
    case("exists untestable", step.look_for_to_xml_dir,
         "install(_os.path, 'exists', lambda p: Truthless())", "Injected", "truth",
         inner=("__nonzero__",), bound=FOLDERS),
    case("makedirs", step.make_to_xml_dir, "", "OSError",
         os_text("[Errno 17] File exists: 'dst/Annotations'"),
         inner=("makedirs",), bound=FOLDERS, layout="dangling_A"),
    case("destination is a file", step.make_to_xml_dir, "", "OSError",
         os_text("[Errno 20] Not a directory: 'dst/Annotations'"),
         inner=("makedirs",), bound=FOLDERS, layout="dst_is_file"),
    case("exists", step.look_for_to_jpg_dir,
         "fault(_os.path, 'exists', args_are(%s))" % at('dst/JPEGImages'), "Injected",
         "exists call 1", inner=("fake",), bound=FOLDERS, after=After(dirs="A")),
    case("makedirs", step.make_to_jpg_dir, "", "OSError", os_text("[Errno 17] File exists: 'dst/JPEGImages'"),
         inner=("makedirs",), bound=FOLDERS, after=After(dirs="A"), layout="dangling_J"),
    # the rename list
    case("prefix dropped", step.test_prefix_of_list,
         "fault(_os.path, 'exists', args_are(%s), action=drop('prefix'))" % at('dst/JPEGImages'),
         "NameError", "name 'prefix' is not defined", bound=upto("file_name", ["prefix"]),
         after=READY),
    case("prefix cannot add", step.prefix_list_name, "_sys.argv[3] = 5", "TypeError",
         "unsupported operand type(s) for +: 'int' and 'str'", argv=("prog", "src", "dst", "5"),
         bound=upto("file_name"), after=READY),
    case("join", step.open_rename_list, "fault(_os.path, 'join', args_are('dst', 'rename.txt'))", "Injected",
         "join call 1", inner=("fake",), bound=upto("file_name"), after=READY),
    case("open refuses", step.open_rename_list, "fault(_bi, 'open', lambda p, m: p.endswith('rename.txt'))",
         "Injected", "open call 1", inner=("fake",), bound=upto("file_name"), after=READY),
    case("list is a folder", step.open_rename_list, "", "IOError",
         os_text("[Errno 21] Is a directory: 'dst/rename.txt'"),
         bound=upto("file_name"), after=READY, layout="list_is_folder"),
    # the listing and its length
    case("no annotations", step.list_names, "", "OSError", os_text(ENOENT + "'src/Annotations'"),
         bound=OPENED, after=LISTED, layout="no_annotations"),
    case("listdir refuses", step.list_names, "fault(_os, 'listdir', args_are(%s))" % at('src/Annotations'),
         "Injected", "listdir call 1", inner=("fake",), bound=OPENED, after=LISTED),
    case("listing unsized", step.count_names, "listdir_gives(Unsized())", "TypeError",
         "object of type 'Unsized' has no len()", bound=upto("names"), after=LISTED),
    # the loop over range(num)
    case("names dropped by a destination listing", step.count_names,
         "fault(_os, 'listdir', args_are(%s), action=drop('names'))" % at('dst/Annotations'), "NameError",
         "name 'names' is not defined", bound=OPENED, after=LISTED, reference=None),
    case("range refuses", step.walk_pairs, "fault(_bi, 'range')", "Injected", "range call 1",
         inner=("fake",), bound=upto("num"), after=LISTED),
    range_too_large_row(),
    case("range not iterable", step.walk_pairs, "install(_bi, 'range', lambda n: 5)", "TypeError",
         "'int' object is not iterable", bound=upto("num"), after=LISTED),
    case("walk fails after a pair", step.walk_pairs,
         "def gen_range(n):\n    yield 0\n    raise Injected('walk')\ninstall(_bi, 'range', gen_range)",
         "Injected", "walk", inner=("gen_range",), bound=IN_PAIR, i=0, layout="two",
         after=PAIR_DONE),
    # one pair: entry, split, new name
    case("names unsubscriptable", step.take_entry, "listdir_gives(Sized(1))", "TypeError",
         "'Sized' object is not subscriptable", bound=upto("i"), i=0, after=LISTED,
         reference="own", reference_error=("TypeError", "'Sized' object does not support indexing")),
    case("names item raises", step.take_entry, "listdir_gives(RaisingItems(1))", "Injected", "item 0",
         inner=("__getitem__",), bound=upto("i"), i=0, after=LISTED),
    case("position past the listing", step.take_entry, "install(_bi, 'range', lambda n: [n])", "IndexError",
         "list index out of range", bound=upto("i"), i=1, after=LISTED),
    case("position too large", step.take_entry, "install(_bi, 'range', lambda n: [2 ** 70])", "IndexError",
         "cannot fit 'long' into an index-sized integer", bound=upto("i"), after=LISTED),
    case("names dropped in pair 1", step.take_entry,
         "fault(_shutil, 'copy', nth=2, action=drop('names'))", "NameError",
         "name 'names' is not defined", bound=upto("to_file", ["names"]), i=1, layout="two",
         after=PAIR_DONE),
    case("splitext refuses", step.split_entry_name, "fault(_os.path, 'splitext')", "Injected",
         "splitext call 1", inner=("fake",), bound=upto("name"), i=0, after=LISTED),
    case("splitext gives 3", step.split_entry_name,
         "install(_os.path, 'splitext', lambda p: ('a', '.xml', ''))",
         "ValueError", "too many values to unpack (expected 2)", bound=upto("name"), i=0,
         after=LISTED, reference="own", reference_error=("ValueError", "too many values to unpack")),
    case("splitext gives 3 from an iterator", step.split_entry_name,
         "install(_os.path, 'splitext', lambda p: iter((p, 1, 2)))", "ValueError",
         "too many values to unpack (expected 2)", bound=upto("name"), i=0, after=LISTED,
         reference="own", reference_error=("ValueError", "too many values to unpack")),
    case("splitext gives 1", step.split_entry_name, "install(_os.path, 'splitext', lambda p: ('a',))",
         "ValueError", "need more than 1 value to unpack", bound=upto("name"), i=0, after=LISTED),
    case("splitext gives 0", step.split_entry_name, "install(_os.path, 'splitext', lambda p: ())",
         "ValueError", "need more than 0 values to unpack", bound=upto("name"), i=0, after=LISTED),
    case("splitext gives an empty iterator", step.split_entry_name,
         "install(_os.path, 'splitext', lambda p: iter([]))",
         "ValueError", "need more than 0 values to unpack", bound=upto("name"), i=0, after=LISTED),
    case("splitext not iterable", step.split_entry_name, "install(_os.path, 'splitext', lambda p: 5)",
         "TypeError", "'int' object is not iterable", bound=upto("name"), i=0, after=LISTED),
    case("uuid1 refuses", step.draw_new_name, "fault(_sys.modules['uuid'], 'uuid1')", "Injected",
         "uuid1 call 1", inner=("fake",), bound=upto("ext"), i=0, after=LISTED),
    case("uuid text refuses", step.draw_new_name,
         "install(_sys.modules['uuid'], 'uuid1', lambda: Unprintable())", "Injected", "str",
         inner=("__str__",), bound=upto("ext"), i=0, after=LISTED),
    case("uuid text unsliceable", step.draw_new_name,
         "install(_sys.modules['uuid'], 'uuid1', lambda: SliceText())", "Injected", "slice 0 8",
         inner=("__getslice__",), bound=upto("ext"), i=0, after=LISTED),
    case("every name taken", step.draw_new_name, "", "OSError",
         "[Errno 17] File exists: no free new name after 100 draws: '%s'" % NAME1,
         bound=upto("to_name"), i=0, after=LISTED, layout="taken", drawn=(DRAWN[0],) * 100,
         reference=None),
    case("lexists refuses", step.draw_new_name,
         "class Str(str):\n    pass\n_sys.argv[3] = Str('p_')\nfault(_os.path, 'lexists')",
         "Injected", "lexists call 1", inner=("fake",), argv=("prog", "src", "dst", "p_"),
         bound=upto("to_name"), i=0, after=LISTED, reference=None),
    case("prefix dropped", step.test_prefix_of_name,
         "fault(_sys.modules['uuid'], 'uuid1', action=drop('prefix'))", "NameError",
         "name 'prefix' is not defined", bound=upto("to_name", ["prefix"]), i=0, after=LISTED),
    case("prefix cannot add", step.prefix_new_name, "_sys.argv[3] = Prefix()", "Injected",
         "prefix + '%s'" % NAME1, inner=("__add__",), argv=("prog", "src", "dst", "P"),
         bound=upto("to_name"), i=0, after=LISTED),
    # one pair: the two copies
    case("join", step.name_source_annotation,
         "fault(_os.path, 'join', args_are(%s, 'a.xml'))" % at('src/Annotations'),
         "Injected", "join call 1", inner=("fake",), bound=upto("to_name"), i=0, after=LISTED),
    case("base cannot add", step.name_source_annotation,
         "install(_os.path, 'splitext', lambda p: (5, '.xml'))",
         "TypeError", "unsupported operand type(s) for +: 'int' and 'str'", bound=upto("to_name"),
         i=0, after=LISTED),
    case("join", step.name_new_annotation,
         "fault(_os.path, 'join', args_are(%s, '%s.xml'))" % (at('dst/Annotations'), NAME1), "Injected",
         "join call 1", inner=("fake",), bound=upto("from_file"), i=0, after=LISTED),
    case("copy refuses", step.copy_annotation, "fault(_shutil, 'copy')", "Injected",
         "copy call 1", inner=("fake",), bound=IN_PAIR, i=0, after=LISTED),
    case("copy refuses in pair 2", step.copy_annotation, "fault(_shutil, 'copy', nth=3)",
         "Injected", "copy call 3", inner=("fake",), bound=IN_PAIR, i=1, layout="two",
         after=PAIR_DONE),
    case("entry is a folder", step.copy_annotation, "", "IOError", named(ENOENT, "src/Annotations/sub.xml"),
         inner=("copy", "copyfile"), bound=IN_PAIR, i=0, after=LISTED, layout="folder_entry"),
    # From here on the annotation is staged: a pair that stops leaves
    # nothing, where the reference script leaves the annotation it copied.
    case("join", step.name_source_image,
         "fault(_os.path, 'join', args_are(%s, 'a.jpg'))" % at('src/JPEGImages'),
         "Injected", "join call 1", inner=("fake",), bound=IN_PAIR, i=0, after=LISTED,
         reference="same"),
    case("join", step.name_new_image,
         "fault(_os.path, 'join', args_are(%s, '%s.jpg'))" % (at('dst/JPEGImages'), NAME1), "Injected",
         "join call 1", inner=("fake",), bound=IN_PAIR, i=0, after=LISTED, reference="same"),
    case("copy refuses", step.copy_image, "fault(_shutil, 'copy', nth=2)", "Injected",
         "copy call 2", inner=("fake",), bound=IN_PAIR, i=0, after=LISTED, reference="same"),
    case("image missing", step.copy_image, "", "IOError", named(ENOENT, "src/JPEGImages/a.jpg"),
         inner=("copy", "copyfile"), bound=IN_PAIR, i=0, after=LISTED, layout="no_image",
         reference="same"),
    # one pair: the record and the progress line
    case("rename_file dropped", step.write_record,
         "fault(_shutil, 'copy', nth=2, action=drop('rename_file'))", "NameError",
         "name 'rename_file' is not defined", bound=upto("to_file", ["rename_file"]), i=0,
         after=After("AJ", 0, 1, 1)),
    case("record cannot format", step.write_record,
         "install(_os.path, 'splitext', lambda p: (Base(), '.xml'))",
         "Injected", "format '30'", inner=("__format__",), bound=IN_PAIR, i=0,
         after=After("AJ", 0, 1, 1)),
    case("write refuses", step.write_record, "rename_list_fails('write')", "Injected", "write",
         inner=("write", "_op"), bound=IN_PAIR, i=0, after=After("AJ", 0, 1, 1)),
    case("flush refuses", step.write_record, "rename_list_fails('flush')", "Injected", "flush",
         inner=("flush", "_op"), bound=IN_PAIR, i=0, after=After("AJ", 1, 1, 1), reference=None),
    case("stdout missing", step.print_progress, "del _sys.stdout", "RuntimeError", "lost sys.stdout",
         bound=IN_PAIR, i=0, after=After("AJ", 1, 1, 1)),
    case("stdout refuses", step.print_progress, "_sys.stdout = Out()", "Injected", "stdout write",
         inner=("write",), bound=IN_PAIR, i=0, after=After("AJ", 1, 1, 1)),
    case("position cannot add", step.print_progress,
         "install(_bi, 'range', lambda n: map(Position, xrange(n)))",
         "Injected", "position + 1", inner=("__add__",), bound=IN_PAIR,
         after=After("AJ", 1, 1, 1)),
    case("num dropped", step.print_progress,
         "fault(_shutil, 'copy', nth=2, action=drop('num'))", "NameError",
         "name 'num' is not defined", bound=upto("to_file", ["num"]), i=0,
         after=After("AJ", 1, 1, 1)),
    # after the loop
    case("close refuses", step.close_rename_list, "rename_list_fails('close')", "Injected", "close",
         inner=("close", "_op"), bound=IN_PAIR, i=1, layout="two", after=After("AJ", 2, 2, 2, 2)),
    case("rename_file dropped", step.close_rename_list, "_sys.stdout = Out(drop('rename_file'))",
         "NameError", "name 'rename_file' is not defined", bound=upto("to_file", ["rename_file"]),
         i=0, after=After("AJ", 1, 1, 1)),
]


def run_case(c, cwd, reference):
    os.makedirs(cwd)
    layout(cwd, c.layout)
    dst = os.path.join(cwd, "dst")
    before = set()
    for sub in ("Annotations", "JPEGImages"):
        if os.path.isdir(os.path.join(dst, sub)):
            before.update(os.path.join(sub, n) for n in os.listdir(os.path.join(dst, sub)))
    prelude = uuid_prelude(c.drawn) + faults.prelude(c.prelude)
    outcome = harness.run_job(list(c.argv), prelude=prelude, epilogue=EPILOGUE, cwd=cwd,
                              reference=reference)
    return outcome, observed_after(cwd, before, outcome.stdout)


def inner_names(outcome, own_file):
    """Function names of the frames after the failing step's own entry."""
    tb = outcome.error["traceback"]
    at = [k for k, e in enumerate(tb) if e[0] == own_file]
    return [e[2] for e in tb[at[-1] + 1:]]


@pytest.mark.parametrize("c", table_params(CASES))
def test_each_step_fails_alone(tmp_path, c):
    outcome, after = run_case(c, str(tmp_path / "module"), reference=False)
    detail = outcome.describe()
    outcome.expect_error(c.type, c.step)
    # A text of the host's own is the reference script's, under the same host.
    assert c.message is not None or c.reference == "full", c
    message = outcome.error["message"] if c.message is None else c.message
    assert outcome.error["message"] == message, detail

    tb = outcome.error["traceback"]
    assert outcome.marlstone_entries == [[harness.MODULE_FILE, c.step, "init marlstone"]], detail
    assert tb[0][0] == str(harness.CHILD) and tb[0][2] == "_run", detail
    assert tb[1] == [harness.MODULE_FILE, c.step, "init marlstone"], detail
    assert inner_names(outcome, harness.MODULE_FILE) == list(c.inner), detail
    assert all(e[0] not in (harness.MODULE_FILE, str(harness.CHILD)) for e in tb[2:]), detail

    assert outcome.in_sys_modules, detail
    assert outcome.report["bound"] == list(c.bound), detail
    assert outcome.report["i"] == c.i, detail
    assert after == c.after, detail

    if c.reference is None:
        return
    ref_outcome, ref_after = run_case(c, str(tmp_path / "reference"), reference=True)
    ref_detail = ref_outcome.describe()
    ref_type, ref_message = c.reference_error or (c.type, message)
    ref_outcome.expect_error(ref_type, c.step)
    assert len(ref_outcome.step_entries) == 1, ref_detail
    assert ref_outcome.error["message"] == ref_message, ref_detail
    module_tree = tree(str(tmp_path / "module" / "dst"))
    if c.reference == "own":
        assert (ref_type, ref_message) != (c.type, c.message), ref_detail
        assert tree(str(tmp_path / "reference" / "dst")) == module_tree, ref_detail
        return
    assert ref_outcome.error["errno"] == outcome.error["errno"], ref_detail
    assert inner_names(ref_outcome, str(harness.REFERENCE)) == list(c.inner), ref_detail
    if c.reference == "full":
        assert ref_outcome.report["bound"] == outcome.report["bound"], ref_detail
        assert ref_outcome.report["i"] == outcome.report["i"], ref_detail
        assert ref_after == after, ref_detail
        assert tree(str(tmp_path / "reference" / "dst")) == module_tree, ref_detail
        assert ref_outcome.stdout == outcome.stdout, ref_detail
