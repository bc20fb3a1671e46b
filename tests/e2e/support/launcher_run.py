"""Runs the launcher as a user would: `python2.7 -m marlstone_copy` on the
host interpreter under test, with the build's folder on PYTHONPATH, or a
command given whole (an installed marlstone-copy).  Its stderr is read as
the one-line messages it writes."""
import dataclasses
import os
import re
import subprocess

import harness

PROG = b"marlstone-copy: "
# The line that ends a run that succeeded: pairs, bytes, seconds, the list.
CLOSING = re.compile(rb"copied (\d+) pairs?, (\d+) bytes, in (\d+\.\d\d) s; the rename list is (.+)")


def closing_of(run):
    """(pairs, bytes, rename list) of the closing line a successful run ends
    with, its last message; None where it ends otherwise."""
    m = CLOSING.fullmatch(run.messages[-1]) if run.messages else None
    return m and (int(m.group(1)), int(m.group(2)), m.group(4))


@dataclasses.dataclass
class Run:
    returncode: int
    stdout: bytes
    stderr: bytes

    @property
    def messages(self):
        """stderr's lines, each without the program's name before it (a line
        without it is kept whole)."""
        return [line[len(PROG):] if line.startswith(PROG) else line
                for line in self.stderr.split(b"\n")[:-1]]

    def describe(self):
        return "returncode=%r\nstdout=%r\nstderr=%s" % (
            self.returncode, self.stdout[-2000:], self.stderr[-4000:].decode("utf-8", "replace"))


def launcher(python=None):
    return [python or harness.HOST.python, "-m", "marlstone_copy"]


def start_launcher(args, cwd=None, user=None, command=None, env=None, unbuffered=False,
                   stdout=subprocess.PIPE):
    """Starts the launcher (or `command`) with args, as harness.start()
    starts every child; stdout (unless given) and stderr piped."""
    cmd = list(command) if command is not None else launcher()
    if unbuffered:
        cmd[1:1] = ["-u"]
    if command is None and not os.path.exists(harness.HOST.module_path):
        raise harness.HarnessError("module not built: %s" % harness.HOST.module_path)
    # argparse wraps its help to the terminal's width: a fixed one.
    proc = harness.start(cmd + [os.fsencode(a) for a in args], cwd=cwd,
                         env=dict(env or {}, COLUMNS="80"), module_dir=command is None,
                         user=user, stdout=stdout)
    proc.marlstone_unbuffered = unbuffered
    return proc


# A path as a message shows one: from the root, or from a drive.
_PATH = re.compile(rb"(?<![\w\\])(?:[A-Za-z]:)?[/\\][^\s'\"]*")


def as_lines(data, line_end=None):
    """What the launcher wrote as this machine's tests build what they
    expect: the line ending of its stream, `line_end` (the host's, by
    default), as "\n" (a bare "\n" where the host ends lines otherwise is a
    fault of its own), and in each path the host's separator, which it
    joins the paths it was given with, as "/" (no name under that host holds
    its separator; an escape in a repr() is no path)."""
    platform = harness.host_platform()
    line_end = line_end or platform.linesep
    if line_end != b"\n":
        if b"\n" in data.replace(line_end, b""):
            raise harness.HarnessError("a line end other than %r in %r" % (line_end, data[-2000:]))
        data = data.replace(line_end, b"\n")
    sep = platform.sep.encode()
    if sep != b"/":
        # In a repr() each separator is doubled.
        data = _PATH.sub(lambda m: m.group().replace(sep * 2, b"/").replace(sep, b"/"), data)
    return data


def _line_end(proc):
    """How the launcher's stdout ends lines: as the host's text-mode files,
    but Python 2's -u puts the Windows host's stdout (not its stderr) in
    binary mode, where "\n" stays "\n"."""
    return b"\n" if proc.marlstone_unbuffered else None


def finish(proc, stdout=b"", timeout=300):
    """Waits for a started launcher to end; returns its Run, its streams
    read through as_lines() (stdout after the lines `stdout` that
    wait_for_lines read)."""
    out, err = harness.finish(proc, timeout=timeout, stdout=stdout)
    return Run(returncode=proc.returncode, stdout=stdout + as_lines(out[len(stdout):], _line_end(proc)),
               stderr=as_lines(err))


def run_launcher(args, timeout=300, **kw):
    """Runs the launcher to its end; keywords as for start_launcher."""
    return finish(start_launcher(args, **kw), timeout=timeout)


def wait_for_lines(proc, count, timeout=120):
    """The launcher's stdout, read until it holds `count` lines, each ended
    in "\n"."""
    return as_lines(harness.read_lines(proc, b"", count, timeout), _line_end(proc))


# A pid that no process here has: what a run that was killed leaves.
DEAD_PID = 4194002
JOURNAL = b".marlstone-journal-"
# The source's listing that a run keeps beside its rename list (with the
# list's prefix after it), as long as the list's records are that run's.
SOURCE = b".marlstone-source-"


def host_boot_id():
    """The boot id as the launcher under the host under test reads it."""
    source = "from marlstone_copy import host; import sys; sys.stdout.write(host.boot_id())"
    return subprocess.run([harness.HOST.python, "-c", source], env=harness.host_environment(),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, check=True, timeout=harness.ASKED).stdout


def leave_journal_of_a_killed_run(dst, news, prefix=b"", boot=None):
    """Writes DST's run journal as a run killed in this boot (or `boot`)
    leaves it: its run line, and the new names it had drawn, news (with
    the prefix), so that a state made by hand from a finished run's
    copies is one a kill leaves."""
    with open(os.path.join(dst, JOURNAL + prefix), "ab") as f:
        f.write(b"run %d %s\n" % (DEAD_PID, boot or host_boot_id()))
        f.write(b"".join(new[len(prefix):] + b"\n" for new in news))
