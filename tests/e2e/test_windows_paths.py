"""What the Windows host's byte paths cannot carry, refused by the check
before anything is made, whether it guards a run or --check runs it alone:
paths around the host's limit of 259 characters (a destination, whose
longest path is the job's hidden temporary, and a source, whose files the
job opens and whose annotations folder it lists), names outside the host's
code page, arguments that its command line changed by best fit, and a
destination inside the source annotations folder spelled in other letter
case or drive-letter case.  Paths are given with the drive letter, as a
Windows user gives them."""
import os

import pytest

from harness import ask_host, drive_path, host_platform
from launcher_run import closing_of, run_launcher
from on_disk import make_dataset
from tables import table_params

NAMES = ["n1", "n2", "n3"]
LIMIT = 259             # MAX_PATH, 260 characters with the NUL that ends a path
LISTED_LIMIT = 255      # a folder listed: the listing asks for FOLDER\*.*
# Below DST, the longest path a run makes: the job's temporary of an
# annotation in its hidden folder, with the widest pid (a 32-bit number)
# and the widest n of the folder.
JOB_TEMPORARY = "\\Annotations\\.marlstone-" + "9" * 10 + "-99\\pair.xml"


@pytest.fixture(autouse=True)
def windows_host():
    if not host_platform().windows:
        pytest.skip("the host's byte paths are its names themselves, and it has no drive letters: its path "
                    "limit is tried in test_launcher_check.py")


def shown(path):
    """A path of the host as the launcher's lines read here (launcher_run.as_lines)."""
    return path.replace("\\", "/").encode("utf-8")


def of_length(folder, length):
    """The drive path below folder (of this machine) of exactly `length`
    characters, made of folders of 200-character names; none of it made."""
    path = drive_path(folder)
    assert len(path) + 2 <= length, "the case's folder is too long for the case: %s" % path
    while len(path) + 1 + 200 + 2 <= length:
        path += "\\" + "d" * 200
    return path + "\\" + "e" * (length - len(path) - 1)


def on_this_machine(path):
    return "/" + path[len("Z:\\"):].replace("\\", "/")


def entries(root):
    return sorted(os.path.join(folder, name) for folder, dirs, files in os.walk(root) for name in dirs + files)


def the_run(tmp_path, mode, src, dst, extra=()):
    """The launcher on src and dst (drive paths), the case's entries before
    and after."""
    before = entries(tmp_path)
    run = run_launcher((["--check"] if mode == "check" else ["--quiet"]) + list(extra) + [src, dst], cwd=tmp_path)
    return run, before, entries(tmp_path)


def expect_refused(run, mode, findings):
    assert run.returncode == 1, run.describe()
    *lines, last = run.messages
    assert lines == findings, run.describe()
    assert last == (b"check failed: " if mode == "check" else b"not started, nothing was made: ") + \
        (b"1 problem" if len(findings) == 1 else b"%d problems" % len(findings)) + b" found", run.describe()


def expect_taken(run, mode, pairs=len(NAMES)):
    """The check passed, or the run copied every pair."""
    assert run.returncode == 0, run.describe()
    if mode == "check":
        assert run.stdout.startswith(b"marlstone-copy: check passed: %d pairs, " % pairs), run.describe()
    else:
        assert closing_of(run)[0] == pairs, run.describe()


def past(path, length, what, limit=LIMIT, listed=False):
    return shown(path) + b": a path of %d bytes, longer than the %d the host allows%s (%s)" % (
        length, limit, b" for a folder it lists" if listed else b"", what)


def temporary_past(dst):
    return [past(dst + JOB_TEMPORARY, len(dst + JOB_TEMPORARY), b"the job's temporary of a copy")]


def source_files_past(src):
    return [past(path, len(path), b"an annotation the job copies")
            for path in (src + "\\Annotations\\%s.xml" % n for n in NAMES)]


def source_folders_past(src):
    xml_dir, jpg_dir = src + "\\Annotations", src + "\\JPEGImages"
    found = [past(xml_dir, len(xml_dir), b"the source annotations folder", LISTED_LIMIT, listed=True)]
    if len(jpg_dir) > LIMIT:
        found.append(past(jpg_dir, len(jpg_dir), b"the source images folder"))
    return found


DST_FITS = LIMIT - len(JOB_TEMPORARY)           # 213
# Lengths of the source root: its annotations' paths are 19 characters
# longer (\Annotations\n1.xml), its annotations folder's listing 16.
SRC_FITS = LIMIT - len("\\Annotations\\n1.xml")   # 240
LENGTHS = [
    # (id, the destination's length or None, the source's or None, the findings or None: taken)
    ("destination-whose-temporary-fits", DST_FITS, None, None),
    ("destination-whose-temporary-is-one-past", DST_FITS + 1, None, temporary_past),
    ("destination-of-248", 248, None, temporary_past),
    ("destination-of-249", 249, None, temporary_past),
    # Past the host's own buffer of its call that makes a path absolute (519).
    ("destination-of-600", 600, None, temporary_past),
    ("source-whose-files-fit", None, SRC_FITS, None),
    ("source-whose-files-are-one-past", None, SRC_FITS + 1, source_files_past),
    ("source-whose-annotations-listing-is-one-past", None, LISTED_LIMIT - len("\\Annotations") + 1,
     source_folders_past),
    ("source-of-300", None, 300, source_folders_past),
]


@pytest.mark.parametrize("mode", ["check", "run"])
@pytest.mark.parametrize("dst_length,src_length,findings", table_params(LENGTHS))
def test_paths_around_the_limit_are_taken_or_refused_with_nothing_made(tmp_path, mode, dst_length, src_length,
                                                                       findings):
    src = of_length(tmp_path, src_length) if src_length else drive_path(tmp_path / "src")
    make_dataset(on_this_machine(src), NAMES)
    dst = of_length(tmp_path, dst_length) if dst_length else drive_path(tmp_path / "dst")

    run, before, after = the_run(tmp_path, mode, src, dst)

    if findings is None:
        expect_taken(run, mode)
        return
    expect_refused(run, mode, findings(dst if dst_length else src))
    assert after == before


def code_page():
    return int(ask_host("import ctypes; print ctypes.windll.kernel32.GetACP()"))


@pytest.fixture
def western_code_page():
    """The cases name characters of cp1252 (wine's code page under the
    harness's C.UTF-8) and others outside it."""
    if code_page() != 1252:
        pytest.skip("the host's code page is not cp1252")


BEYOND = b"its name holds characters outside the host's code page cp1252 (shown as <U+code>), which the " \
    b"job's byte paths cannot reach"
NAMES_OUTSIDE = [
    # (id, the extra pairs' base names, the names the findings show, or None: taken)
    ("greek", ["\u03b1lpha"], [b"<U+03B1>lpha"]),
    ("japanese-and-an-emoji", ["\u65e5\u672c", "smile\U0001f600"], [b"<U+65E5><U+672C>", b"smile<U+1F600>"]),
    ("western-characters-of-the-code-page", ["caf\u00e9", "na\u00efve"], None),
]


@pytest.mark.parametrize("mode", ["check", "run"])
@pytest.mark.parametrize("extra,legible", table_params(NAMES_OUTSIDE))
def test_names_outside_the_code_page_are_refused_by_their_names(tmp_path, western_code_page, mode, extra, legible):
    make_dataset(str(tmp_path / "src"), NAMES + extra)
    src, dst = drive_path(tmp_path / "src"), drive_path(tmp_path / "dst")

    run, before, after = the_run(tmp_path, mode, src, dst)

    if legible is None:
        expect_taken(run, mode, len(NAMES + extra))
        return
    expect_refused(run, mode, sorted(shown(src + "\\Annotations\\") + name + b".xml: " + BEYOND
                                     for name in legible))
    assert after == before


CHANGED = b"error: an argument holds characters outside the host's code page cp1252, which changed it: "
ARGUMENTS = [
    # (id, (the arguments after SRC's place, with {dst} for the case's destination), what the error shows)
    ("prefix", ["--prefix", "\u03b1_", "{dst}"], b"typed as '<U+03B1>_', it came as 'a_'"),
    ("destination", ["{dst}\\kopi\u03b1"], b"typed as '{dst}/kopi<U+03B1>', it came as '{dst}/kopia'"),
    ("destination-of-the-code-page", ["{dst}\\kopi\u00e9"], None),
]


@pytest.mark.parametrize("args,error", table_params(ARGUMENTS))
def test_arguments_changed_by_the_code_page_are_refused(tmp_path, western_code_page, args, error):
    make_dataset(str(tmp_path / "src"), NAMES)
    src, dst = drive_path(tmp_path / "src"), drive_path(tmp_path / "dst")
    before = entries(tmp_path)

    run = run_launcher(["--check", src] + [a.replace("{dst}", dst) for a in args], cwd=tmp_path)

    if error is None:
        expect_taken(run, "check")
        return
    assert run.returncode == 2, run.describe()
    assert run.messages[-1] == CHANGED + error.replace(b"{dst}", shown(dst)), run.describe()
    assert run.stdout == b"" and entries(tmp_path) == before


INSIDE = [
    # (id, how the source is given, how the destination is given, from the case's folder)
    ("folders-in-other-letter-case", "Z:{}\\src", "Z:{}\\SRC\\annotations\\sub"),
    ("drive-letter-in-other-case", "z:{}\\src", "Z:{}\\src\\Annotations\\sub"),
]


@pytest.mark.parametrize("mode", ["check", "run"])
@pytest.mark.parametrize("src_form,dst_form", table_params(INSIDE))
def test_a_destination_inside_the_source_annotations_in_other_case_is_refused(tmp_path, mode, src_form, dst_form):
    make_dataset(str(tmp_path / "src"), NAMES)
    here = drive_path(tmp_path)[len("Z:"):]
    src, dst = src_form.format(here), dst_form.format(here)

    run, before, after = the_run(tmp_path, mode, src, dst)

    expect_refused(run, mode, [shown(dst) + b": inside " + shown(src + "\\Annotations") +
                               b", whose listing would hold the copies"])
    assert after == before


DEVICE = b"names the Windows device %s, which no folder or file can be"
DEVICES = [
    # (id, the source's pairs, SRC and DST below the case's folder, more options, the findings (with {src},
    # {dst}: the drive paths given))
    ("destination-NUL", NAMES, "src", "NUL", [], [b"{dst}: " + DEVICE % b"NUL"]),
    ("destination-with-an-extension", NAMES, "src", "con.txt", [], [b"{dst}: " + DEVICE % b"CON"]),
    ("destination-below-a-device", NAMES, "src", "Aux\\copy", [], [b"{dst}: " + DEVICE % b"AUX"]),
    ("source-a-device-in-lower-case", NAMES, "prn", "dst", [], [b"{src}: " + DEVICE % b"PRN"]),
    ("a-pair-named-for-a-device", NAMES + ["com1", "Lpt9.scan"], "src", "dst", [],
     [b"{src}/Annotations/Lpt9.scan.xml: its files' names name the Windows device LPT9, which the job would open "
      b"instead", b"{src}/Annotations/com1.xml: its files' names name the Windows device COM1, which the job would "
      b"open instead"]),
    ("a-prefix-that-makes-new-names-devices", NAMES, "src", "dst", ["--prefix", "nul."],
     [b"{dst}/nul.00000000.xml: " + DEVICE % b"NUL" + b": the prefix 'nul.' makes it so"]),
    ("a-name-that-only-begins-with-one", NAMES + ["console", "nul0"], "src", "dst", [], None),
]


@pytest.mark.parametrize("mode", ["check", "run"])
@pytest.mark.parametrize("names,src_name,dst_name,extra,findings", table_params(DEVICES))
def test_names_of_windows_devices_are_refused_by_the_check(tmp_path, mode, names, src_name, dst_name, extra,
                                                           findings):
    make_dataset(str(tmp_path / src_name.replace("\\", "/")), names)
    src, dst = drive_path(tmp_path) + "\\" + src_name, drive_path(tmp_path) + "\\" + dst_name

    run, before, after = the_run(tmp_path, mode, src, dst, extra)

    if findings is None:
        expect_taken(run, mode, len(names))
        return
    expect_refused(run, mode, [f.replace(b"{src}", shown(src)).replace(b"{dst}", shown(dst)) for f in findings])
    assert after == before
