"""The launcher running the job: a run that succeeds and its closing line,
and for several failing steps (a missing image with --no-check, a missing
source, a full device under the rename list, output that cannot be written,
an interrupt, SIGTERM, SIGHUP) the exit code and the one-line summary,
checked against what stands on disk and what was printed."""
import dataclasses
import os
import re
import signal

import pytest

import harness
from launcher_run import CLOSING, finish, run_launcher, start_launcher, wait_for_lines
from nothing_lost import check_nothing_lost, listing, progress_lines
from on_disk import fs, make_dataset, tree
from step_table import step
from tables import table_params

NAMES = ["p%d" % k for k in range(10)]


def pairs(count):
    return b"1 pair is" if count == 1 else b"%d pairs are" % count


def shown(s):
    """A step as the summary names it: "step LINE (TEXT)"."""
    return b"step %d (%s)" % (s, s.text.encode())


@dataclasses.dataclass
class Setup:
    args: list
    src: bytes
    dst: bytes
    mid: bytes = b""            # the base name the host lists in the middle of the source


@dataclasses.dataclass
class Stop:
    step: int                   # the step of the table (step_table.step)
    exception: object           # bytes with {src}, {dst} and {mid} filled in, or what makes them
    at_mid: bool = False        # the middle pair fails; else none was done
    counted: bool = True        # the pairs were counted before that step
    list_made: bool = True
    list_data: bytes = None     # what the rename list holds, where it is no plain file
    left: tuple = ()            # folders of the failing pair's copies without a record


def source(tmp_path, names=NAMES):
    src = fs(make_dataset(str(tmp_path / "src"), names))
    order = listing(src)
    return src, order[len(order) // 2]


def image_missing(tmp_path):
    src, mid = source(tmp_path)
    os.unlink(os.path.join(src, b"JPEGImages", mid + b".jpg"))
    dst = fs(tmp_path / "dst")
    return Setup([b"--no-check", src, dst], src, dst, mid)


def source_missing(tmp_path):
    src, dst = fs(tmp_path / "nowhere"), fs(tmp_path / "dst")
    return Setup([b"--no-check", src, dst], src, dst)


def rename_list_on_dev_full(tmp_path):
    harness.needs("/dev/full")
    src, _ = source(tmp_path, NAMES[:3])
    dst = fs(tmp_path / "dst")
    os.mkdir(dst)
    os.symlink(b"/dev/full", os.path.join(dst, b"rename.txt"))
    return Setup([src, dst], src, dst)


ENOENT = b"IOError: [Errno 2] No such file or directory: "
CASES = [
    ("image-missing-unchecked", image_missing,
     Stop(step.copy_image, ENOENT + b"'{src}/JPEGImages/{mid}.jpg'", at_mid=True)),
    ("source-missing-unchecked", source_missing,
     Stop(step.list_names,
          # The Windows host's listdir names the pattern it looked for.
          lambda: b"WindowsError: [Error 3] %s: '{src}/Annotations/*.*'" % harness.host_error_text(3)
          if harness.host_platform().windows else b"OSError: [Errno 2] No such file or directory: '{src}/Annotations'",
          counted=False)),
    # Free space is checked for the destination folder, not behind a link.
    ("rename-list-on-dev-full", rename_list_on_dev_full,
     Stop(step.write_record, b"IOError: [Errno 28] No space left on device",
          list_data=b"", left=(b"Annotations", b"JPEGImages"))),
]


@pytest.mark.parametrize("build,stop", table_params(CASES))
def test_a_failing_step_is_one_line_that_matches_the_disk(tmp_path, build, stop):
    s = build(tmp_path)
    order = listing(s.src) if os.path.isdir(os.path.join(s.src, b"Annotations")) else []
    before = tree(s.dst)

    run = run_launcher(s.args, cwd=str(tmp_path))

    done = order.index(s.mid) if stop.at_mid else 0
    where = b"after %d of %d pairs" % (done, len(order)) if stop.counted else b"before the pairs were counted"
    listed = (b"%s recorded in %s/rename.txt" % (pairs(done), s.dst) if stop.list_made
              else b"no rename list was made")
    exception = stop.exception() if callable(stop.exception) else stop.exception
    exception = exception.replace(b"{src}", s.src).replace(b"{mid}", s.mid)
    assert run.returncode == 1, run.describe()
    assert run.messages == [b"stopped at %s %s: %s; %s" % (shown(stop.step), where, exception, listed)], \
        run.describe()
    if stop.list_made:
        records, in_flight = check_nothing_lost(s.src, s.dst, order, before, data=stop.list_data)
        assert len(records) == done
        assert sorted(in_flight) == sorted(stop.left)
        assert run.stdout == progress_lines(records, len(order), b"\n")
    else:
        assert tree(s.dst) == before == {}
        assert run.stdout == b""


def test_a_run_that_succeeds_prints_the_progress_lines_alone(tmp_path):
    src, _ = source(tmp_path)
    dst = fs(tmp_path / "out" / "dst")

    run = run_launcher(["--prefix", "v1_", src, dst])

    assert run.returncode == 0, run.describe()
    order = listing(src)
    records, in_flight = check_nothing_lost(src, dst, order, {}, list_name=b"v1_rename.txt",
                                            prefix=b"v1_")
    assert (len(records), in_flight) == (len(order), {})
    assert run.stdout == progress_lines(records, len(order), b"\n")
    closing = CLOSING.fullmatch(run.messages[0])
    assert closing and len(run.messages) == 1, run.describe()
    copied = sum(os.path.getsize(os.path.join(src, folder, f))
                 for folder in (b"Annotations", b"JPEGImages") for f in os.listdir(os.path.join(src, folder)))
    assert (int(closing.group(1)), int(closing.group(2))) == (len(order), copied)
    assert closing.group(4) == os.path.join(dst, b"v1_rename.txt")


def unread_pipe():
    """The write end of a pipe whose reader is gone."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


def full_device():
    return os.open("/dev/full", os.O_WRONLY)


OUTPUTS = [
    # The Windows host's C runtime gives a pipe without reader EINVAL.
    ("no-reader", unread_pipe, lambda: b"IOError: [Errno 22] " + harness.host_strerror("EINVAL")
     if harness.host_platform().windows else b"IOError: [Errno 32] Broken pipe"),
    ("dev-full", full_device, b"IOError: [Errno 28] No space left on device"),
]


@pytest.mark.parametrize("output,error", table_params(OUTPUTS))
def test_output_that_cannot_be_written_stops_at_the_first_progress_line(tmp_path, output, error):
    src, _ = source(tmp_path)
    dst = fs(tmp_path / "dst")
    out = output()
    try:
        proc = start_launcher([src, dst], unbuffered=True, stdout=out)
    finally:
        os.close(out)
    run = finish(proc)

    records, in_flight = check_nothing_lost(src, dst, listing(src), {})
    assert (len(records), in_flight) == (1, {})
    assert run.returncode == 1, run.describe()
    assert run.messages == [b"stopped at %s after 1 of 10 pairs: standard output could not be written: %s; "
                            b"1 pair is recorded in %s/rename.txt"
                            % (shown(step.print_progress), error() if callable(error) else error, dst)]


def test_quiet_prints_nothing_and_a_closed_output_does_not_stop_it(tmp_path):
    src, _ = source(tmp_path)
    dst = fs(tmp_path / "dst")
    out = unread_pipe()
    try:
        proc = start_launcher(["--quiet", src, dst], unbuffered=True, stdout=out)
    finally:
        os.close(out)
    run = finish(proc)

    assert run.returncode == 0, run.describe()
    records, in_flight = check_nothing_lost(src, dst, listing(src), {})
    assert (len(records), in_flight) == (len(NAMES), {})
    assert CLOSING.fullmatch(run.messages[0]) and len(run.messages) == 1, run.describe()


def test_the_records_counted_are_those_on_disk(tmp_path):
    harness.needs("links")      # the list is a link to /dev/null
    s = image_missing(tmp_path)
    os.mkdir(s.dst)
    os.symlink(b"/dev/null", os.path.join(s.dst, b"rename.txt"))
    done = listing(s.src).index(s.mid)

    run = run_launcher(s.args)

    assert run.returncode == 1, run.describe()
    assert run.messages[0].startswith(b"stopped at %s after %d of 10 pairs: "
                                      % (shown(step.copy_image), done))
    assert run.messages[0].endswith(b"; 0 pairs are recorded in %s/rename.txt" % s.dst)
    copies = [len(os.listdir(os.path.join(s.dst, f))) for f in (b"Annotations", b"JPEGImages")]
    # The pair that stopped left nothing: its annotation was staged only.
    assert copies == [done, done]


def test_traceback_adds_the_whole_traceback_before_the_summary(tmp_path):
    s = image_missing(tmp_path)

    run = run_launcher([b"--traceback"] + s.args)

    assert run.returncode == 1, run.describe()
    assert run.messages[0] == b"Traceback (most recent call last):"
    assert b'  File "marlstone.py", line %d, in init marlstone' % step.copy_image in run.messages
    assert run.messages[-2].startswith(ENOENT)
    assert run.messages[-1].startswith(b"stopped at %s after " % shown(step.copy_image))


def test_a_rename_list_filling_its_device(tmp_path, list_alone_on_device):
    harness.needs("volumes")
    # A page for the run journal, and one that the list fills.
    device, real = list_alone_on_device(2)
    names = ["p%03d" % k for k in range(400)]
    src = fs(make_dataset(str(tmp_path / "src"), names))
    dst, order = fs(device), listing(src)

    # The check sees the records would not fit, and starts nothing.
    checked = run_launcher([src, dst])
    assert checked.returncode == 1, checked.describe()
    # The list's records take 5 pages, the run journal's names 2, the
    # source's listing kept beside the list 2.
    assert checked.messages[0] == dst + b": too little free space: 36864 bytes needed, 8192 free", \
        checked.describe()
    assert tree(real) == {"Annotations": "dir", "JPEGImages": "dir"}
    assert not os.path.exists(os.path.join(dst, b"rename.txt"))

    run = run_launcher(["--no-check", src, dst])

    assert run.returncode == 1, run.describe()
    m = re.fullmatch(rb"stopped at " + re.escape(shown(step.write_record)) + rb" after (\d+) of 400 pairs: "
                     rb"IOError: \[Errno 28\] No space left on device; (\d+) pairs are recorded in "
                     + re.escape(os.path.join(dst, b"rename.txt")), run.messages[-1])
    assert m and len(run.messages) == 1, run.describe()
    data = open(os.path.join(dst, b"rename.txt"), "rb").read()
    records, in_flight = check_nothing_lost(src, fs(real), order, {}, data=data, torn_ok=True)
    assert 0 < len(records) < len(names)
    assert int(m.group(1)) == int(m.group(2)) == len(records)
    assert sorted(in_flight) == [b"Annotations", b"JPEGImages"]
    assert run.stdout == progress_lines(records, len(names), b"\n")


def stopped_line(what):
    return re.compile(rb"stopped at step (\d+) \((.+)\) after (\d+) of 3000 pairs: " + what +
                      rb"; (\d+) pairs are recorded in (.+)")


def long_source(tmp_path):
    """(3000 pairs, with images of up to ~36 KiB so that a run lasts long
    enough to stop it part-way; their listing)."""
    names = ["img%05d" % k for k in range(3000)]
    src = fs(make_dataset(str(tmp_path / "src"), names, jpg=lambda n: n.encode() * (1 + int(n[3:]) % 37 * 128)))
    return src, listing(src)


SIGNALS = [
    ("interrupt", signal.SIGINT, 130, b"KeyboardInterrupt"),
    ("terminate", signal.SIGTERM, 143, b"SIGTERM"),
    ("hang-up", signal.SIGHUP, 129, b"SIGHUP"),
]


@pytest.mark.parametrize("signum,code,what", table_params(SIGNALS))
def test_a_signal_stops_the_job_with_the_summary(tmp_path, signum, code, what):
    harness.needs("posix signals")
    src, order = long_source(tmp_path)
    names = order
    dst = fs(tmp_path / "dst")

    proc = start_launcher([src, dst], unbuffered=True)
    printed = wait_for_lines(proc, 40)
    proc.send_signal(signum)
    run = finish(proc, stdout=printed)

    assert run.returncode == code, run.describe()
    m = stopped_line(what).fullmatch(run.messages[-1])
    assert m and len(run.messages) == 1, run.describe()
    assert m.group(5) == os.path.join(dst, b"rename.txt")
    records, _ = check_nothing_lost(src, dst, order, {})
    assert 40 <= len(records) < len(names)
    assert int(m.group(3)) == int(m.group(4)) == len(records)
    assert progress_lines(records, len(names), b"\n").startswith(run.stdout)
