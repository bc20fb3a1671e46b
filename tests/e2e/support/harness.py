"""The one way to start a child of the host interpreter under test, and to
read what it left.

Every child, whatever it runs (the job through child_main.py, the launcher,
an installed command), gets its environment from host_environment(), so
that the sanitizer build's preload is the same for all; start() starts it,
as another user where asked, and finish() waits for its end and keeps the
UBSan findings of its stderr.

A job child runs child_main.py, which sets sys.argv, runs a prelude,
imports marlstone (or runs the reference script instead) and an epilogue,
and reports back through a JSON file: start_job() writes its orders and
starts it, read_outcome() turns what it left into an Outcome. run_job()
runs one to its end; child_control.Child holds one while it runs.
"""
import ast
import dataclasses
import json
import os
import re
import selectors
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Optional

import processes

# This file stands in tests/e2e/support/, beside the child's side.
SUPPORT_DIR = Path(__file__).resolve().parent
REPO = SUPPORT_DIR.parent.parent.parent
CHILD = SUPPORT_DIR / "child_main.py"
REFERENCE = REPO / "tests" / "reference" / "marlstone_reference.py"
# The reference plus the host calls of the module's safeguards (staged
# copies among them): the oracle where those make the module differ.
SAFEGUARDED = REPO / "tests" / "reference" / "marlstone_reference_safeguarded.py"
MODULE_FILE = "marlstone.py"


class HarnessError(Exception):
    """The harness itself (or a test's prelude/epilogue) went wrong."""


class ChildTimeout(HarnessError):
    """A child (or a process it started, holding its output) still ran at
    its deadline; every process of the test was ended then.  processes:
    how those that still ran were seen (processes.Seen)."""

    def __init__(self, timeout, stdout, stderr, processes=()):
        super().__init__("child still running after %ss\n%s\nstdout: %r\nstderr: %r"
                         % (timeout, "".join("still running: %s\n" % (p,) for p in processes),
                            stdout[-4000:], stderr[-4000:]))
        self.stdout = stdout
        self.stderr = stderr
        self.processes = list(processes)


@dataclasses.dataclass(frozen=True)
class Host:
    python: str
    module_dir: str
    debug: bool

    @property
    def module_path(self):
        name = "marlstone_d" if self.debug else "marlstone"
        return os.path.join(self.module_dir, name + (".pyd" if host_platform().windows else ".so"))


def _make_host():
    python = os.environ.get("MARLSTONE_PYTHON", "/usr/bin/python2.7")
    debug = "dbg" in os.path.basename(python) or python.endswith("_d")
    default_dir = REPO / "build" / "py" / ("debug" if debug else "release")
    module_dir = os.environ.get("MARLSTONE_MODULE_DIR") or str(default_dir)
    return Host(python=python, module_dir=module_dir, debug=debug)


HOST = _make_host()


@dataclasses.dataclass(frozen=True)
class Widths:
    """The widths of the host under test, as its own sys module gives them:
    the largest host integer (a C long) and the largest size (Py_ssize_t)."""
    maxint: int
    maxsize: int


@dataclasses.dataclass(frozen=True)
class Platform:
    """What the host under test says of its platform, rather than what this
    machine is: its path module ("posixpath", "ntpath"), its separator, the
    line ending its text-mode files write, and whether it is the Windows
    host, whose names are case-insensitive and whose errors are Windows'."""
    path_module: str
    sep: str
    linesep: bytes
    windows: bool


# How long the host may take to answer a question outside any job.
ASKED = 120


def ask_host(source, *args):
    """What the host under test writes on its standard output when it runs
    the Python 2 `source` with `args`, outside any job."""
    done = subprocess.run([HOST.python, "-c", source] + list(args), env=host_environment(module_dir=False),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=ASKED)
    if done.returncode != 0:
        raise HarnessError("the host could not answer %r (exit %d): %s"
                           % (source, done.returncode, done.stderr.decode("utf-8", "replace")))
    return done.stdout


_FACTS_SOURCE = ("import os, sys; print sys.maxint, sys.maxsize, os.path.__name__, "
                 "repr(os.sep), repr(os.linesep), sys.platform")
_facts = []


def _host_facts():
    """(Widths, Platform) of the host, asked of it once per process."""
    if not _facts:
        out = ask_host(_FACTS_SOURCE).decode().split()
        widths = Widths(maxint=int(out[0]), maxsize=int(out[1]))
        platform = Platform(path_module=out[2], sep=ast.literal_eval(out[3]),
                            linesep=ast.literal_eval(out[4]).encode(), windows=out[5] == "win32")
        _facts.append((widths, platform))
    return _facts[0]


def host_listdir(folder):
    """os.listdir(folder) as the host under test lists it, in its order: the
    Windows host's order is its own, not this machine's."""
    if not host_platform().windows:
        return os.listdir(folder)
    out = ask_host("import os, sys; print ' '.join(n.encode('hex') for n in os.listdir(sys.argv[1]))",
                   _fsdecode(folder)).split()
    names = [bytes.fromhex(n.decode()) for n in out]
    return names if isinstance(folder, bytes) else [os.fsdecode(n) for n in names]


def on_host(posix, nt):
    """The one of two expectations that holds on the host under test: `nt`
    where its os.path is ntpath (the Windows host), else `posix`."""
    return nt if host_platform().path_module == "ntpath" else posix


def host_join(first, *rest):
    """Path parts joined as the host under test joins them, with its own
    separator: what the job's calls are given, and what a hook on those
    calls must match."""
    return host_platform().sep.join((first,) + rest)


def drive_path(path):
    """`path` of this machine as the Windows host names it with a drive
    letter: wine's drive Z: is this machine's root."""
    return "Z:" + os.fsdecode(path).replace("/", "\\")


def host_widths():
    """The host's Widths."""
    return _host_facts()[0]


def host_platform():
    """The host's Platform."""
    return _host_facts()[1]


# What a case needs of the host that the Windows host, run here under
# wine, cannot give; each with the reason its skip shows (docs/platforms.md
# lists them).
WINDOWS_CANNOT = {
    "links": "a symbolic link of this machine is none to the Windows host under wine: "
             "a dangling one is no file there at all",
    "case-sensitive names": "the Windows host finds a name whatever its case: "
                            "a name that differs in case alone is the same name there",
    "FUSE mounts": "a FUSE file system of this machine (FAT) is no volume of its kind "
                   "to the Windows host under wine, which gives its calls its own errors",
    "ulimit -f": "the Windows host has no file-size limit of the process to check",
    "a full device": "under wine, a write to a full device of this machine reaches the Windows "
                     "host's C runtime as EINVAL (22), not as the ENOSPC the case looks for",
    "volumes": "the Windows host's os.stat gives no st_dev: the check cannot tell one volume from "
               "another there, and counts the job's writes against the destination's first folder",
    "inodes": "the Windows host tells no inode counts: the launcher checks no free inodes there",
    "folder blocks": "the Windows host's os.stat gives no st_blocks: the check cannot see the blocks "
                     "an empty folder takes there, so it counts no folders' growth",
    "flock": "a flock of this machine is no lock to the Windows host, which locks "
             "through its own C runtime (msvcrt.locking) under wine",
    "another user": "under wine every child runs as the owner of the wine prefix: "
                    "none can run as another user",
    "posix signals": "the Windows host has no POSIX signals to stop a child with",
    "/dev/full": "/dev/full is no device under the Windows host",
    "a closed standard output": "the Windows host's standard handles come from wine, not from the "
                                "descriptors that this machine's shell closes",
    "undecodable names": "a name that is not UTF-8 on this machine has no Windows name under wine",
    "paths past 260": "the Windows host's calls refuse a path of more than 260 characters, "
                      "which a name of 200 in this suite's folders makes",
    "newlines in names": "a name holding a newline is no Windows name: the host's open refuses it",
    "control characters in names": "a name holding a control character (a tab, CR, LF) is no Windows name",
    "path limit": "the case builds paths past this machine's PATH_MAX (4095) and its pid width: the "
                  "Windows host's limit of 259 characters is tried in test_windows_paths.py",
    "os.link": "the Windows host has no os.link: it publishes with os.rename alone",
    "dangling links": "a dangling link of this machine is no file to the Windows host under wine, "
                      "whose rename then replaces it: there is none of it on NTFS to test",
    "GNU parallel": "GNU parallel is a POSIX tool a Windows user does not run: the Windows host's "
                    "launcher that it starts under wine ends at once with exit 1 and nothing on its streams",
    "power cuts": "under wine the Windows host writes through this machine's Linux file systems: "
                  "a cut of their disk tests wine's flushes of ext4, not what the host keeps on NTFS",
}


def host_error_text(winerror):
    """The text the Windows host gives the Windows error `winerror`, as its
    OSError shows it (wine's own words, not this machine's): the system's
    message without the dots and white space it ends in."""
    text = ask_host("import ctypes, sys; sys.stdout.write(ctypes.FormatError(int(sys.argv[1])))",
                    str(winerror))
    return re.sub(rb"[\x00- .]+\Z", b"", text)


def host_strerror(name):
    """The text the Windows host's C runtime gives the errno called `name`,
    as its IOError shows it."""
    return ask_host("import errno, os, sys; sys.stdout.write(os.strerror(getattr(errno, sys.argv[1])))", name)


def needs(what):
    """Skips the calling test, with its reason, where the host under test
    cannot give `what` (a key of WINDOWS_CANNOT)."""
    if host_platform().windows:
        import pytest
        pytest.skip(WINDOWS_CANNOT[what])


def _fsdecode(value):
    return os.fsdecode(value) if isinstance(value, bytes) else value


def _decode_tags(obj):
    if set(obj) == {"$b"}:
        return bytes.fromhex(obj["$b"])
    if set(obj) == {"$repr"}:
        return "<repr>" + obj["$repr"]
    return obj


@dataclasses.dataclass
class Outcome:
    returncode: Optional[int]
    stdout: bytes
    stderr: bytes
    error: Optional[dict]
    marlstone_entries: list
    report: dict
    reference: Optional[str]     # the script run instead of the module, or None
    in_sys_modules: bool
    reported: bool = True   # False: the child ended without writing its report
    # The line ending of its stdout: the host's, but Python 2's -u puts the
    # Windows host's stdout in binary mode, where "\n" stays "\n".
    stdout_eol: bytes = b"\n"

    @property
    def ok(self):
        return self.returncode == 0 and self.reported and self.error is None

    @property
    def step_entries(self):
        """Entries that carry the step line: the module's own "marlstone.py"
        entries, or the reference script's frames for a reference run."""
        if not self.error:
            return []
        if not self.reference:
            return self.marlstone_entries
        return [e for e in self.error["traceback"] if e[0] == self.reference]

    @property
    def step_line(self):
        """Line of the failing step (None on success)."""
        entries = self.step_entries
        return entries[0][1] if entries else None

    def describe(self):
        return ("returncode=%r reported=%r\nerror=%r\nreport=%r\nstdout=%r\nstderr=%s"
                % (self.returncode, self.reported, self.error, self.report, self.stdout[-2000:],
                   self.stderr[-4000:].decode("utf-8", "replace")))

    def expect_ok(self):
        if not self.ok:
            raise AssertionError("the run failed:\n" + self.describe())
        return self

    def expect_error(self, type_name, step_line=None):
        if self.returncode != 0 or not self.reported or self.error is None:
            raise AssertionError("expected %s:\n%s" % (type_name, self.describe()))
        if not is_type(self.error["type"], type_name) or \
                (step_line is not None and self.step_line != step_line):
            raise AssertionError("expected %s at %r:\n%s" % (type_name, step_line, self.describe()))
        return self


def is_type(reported, expected):
    """Whether the name of a reported exception type is `expected`. The
    Windows host raises what the system's own calls refuse as WindowsError,
    its subclass of OSError, and what the C library refuses as OSError: an
    expected OSError is either there."""
    if reported == expected:
        return True
    return expected == "OSError" and reported == "WindowsError" and host_platform().windows


def _error_from_child(err):
    if err is None:
        return None
    err = dict(err)
    err["message"] = _fsdecode(err["message"])
    for key in ("strerror", "filename"):
        err[key] = _fsdecode(err[key])
    err["traceback"] = [[_fsdecode(f), line, _fsdecode(fn)] for f, line, fn in err["traceback"]]
    return err


def _hex(item):
    if isinstance(item, str):
        item = os.fsencode(item)
    if not isinstance(item, bytes):
        raise TypeError("argv items are str or bytes, not %r" % (item,))
    return item.hex()


_UBSAN_FINDING = re.compile(rb":\d+:\d+: runtime error: ")


def _keep_ubsan_findings(stderr):
    """Sanitizer build: UBSan writes its findings to the child's stderr only
    (it takes no log_path), so they are copied into the report folder, where
    they fail the run even when a test never looks at that stderr."""
    folder = os.environ.get("MARLSTONE_SANITIZER_REPORTS")
    if folder and _UBSAN_FINDING.search(stderr):
        os.makedirs(folder, exist_ok=True)
        fd, _ = tempfile.mkstemp(prefix="child-stderr.", dir=folder)
        with os.fdopen(fd, "wb") as f:
            f.write(stderr)


def host_environment(changes=None, module_dir=True):
    """The environment of a host interpreter child: this process's, less its
    PYTHON* settings, with the built module on PYTHONPATH (module_dir=False:
    none, for a child that must find an installed one), no .pyc files written
    and a UTF-8 locale; then `changes`, where None removes a variable."""
    child_env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    child_env[processes.TOKEN_VARIABLE] = processes.token()
    if module_dir:
        child_env["PYTHONPATH"] = HOST.module_dir
    child_env.update(PYTHONDONTWRITEBYTECODE="1", LC_ALL="C.UTF-8")
    # A sanitizer build's module needs its runtime loaded first in the
    # child; the pytest process itself must not get it.
    preload = os.environ.get("MARLSTONE_CHILD_PRELOAD")
    if preload:
        child_env["LD_PRELOAD"] = " ".join(filter(None, (preload, child_env.get("LD_PRELOAD"))))
    for key, value in (changes or {}).items():
        if value is None:
            child_env.pop(key, None)
        else:
            child_env[key] = value
    return child_env


def drop_to(ids):
    """The child runs as the given (uid, gid), with no other groups."""
    uid, gid = ids

    def become():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    return become


def _child_setup(user):
    """preexec_fn of every child. An interrupt reaches the child as it
    reaches a program started from a terminal: a suite started where
    SIGINT is ignored (a background job of a non-interactive shell) would
    pass that on, and the host keeps an ignored SIGINT ignored."""
    become = drop_to(user) if user is not None else None

    def setup():
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        if become is not None:
            become()
    return setup


def start(cmd, cwd=None, env=None, module_dir=True, user=None, stdout=subprocess.PIPE):
    """Starts `cmd` as a host interpreter child: the environment of
    host_environment(env, module_dir), no stdin, stdout (unless given) and
    stderr piped, run as the (uid, gid) `user` where one is given.  Its
    marlstone_stderr holds what read_lines() read of its stderr."""
    proc = subprocess.Popen(cmd, cwd=cwd, env=host_environment(env, module_dir=module_dir),
                            stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                            preexec_fn=_child_setup(user))
    proc.marlstone_stderr = bytearray()
    return proc


# How long the pipes of a child whose every process was ended may stay open.
DRAIN = 10


def finish(proc, timeout=300, stdout=b""):
    """Waits for a started child to end and its output to close; returns
    (stdout, stderr), stdout after the bytes `stdout` already read from it.
    After `timeout` seconds the child and every process of the test are
    ended, and ChildTimeout names those that still ran (a process that
    the child started and that holds its output among them)."""
    kept = bytes(proc.marlstone_stderr)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        running = processes.end_all(processes.token())
        proc.kill()
        try:
            out, err = proc.communicate(timeout=DRAIN)
        except subprocess.TimeoutExpired:
            # Held open by a process that carries no token: read no more.
            for stream in (proc.stdout, proc.stderr):
                if stream is not None:
                    stream.close()
            proc.wait(timeout=DRAIN)
            out, err = b"", b""
        raise ChildTimeout(timeout, stdout + (out or b""), kept + (err or b""), running) from None
    err = kept + (err or b"")
    _keep_ubsan_findings(err)
    return stdout + (out or b""), err


def first_line(stream, timeout=120):
    """The first line that the pipe `stream` of a child carries, read
    within timeout seconds (ChildTimeout past them)."""
    line = b""
    deadline = time.monotonic() + timeout
    with selectors.DefaultSelector() as sel:
        sel.register(stream, selectors.EVENT_READ)
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not sel.select(left):
                raise ChildTimeout(timeout, line, b"")
            chunk = os.read(stream.fileno(), 1)
            if not chunk:
                break
            line += chunk
    return line


def read_lines(proc, have, count, timeout=120):
    """Reads the started child's stdout onto the bytes `have` until they
    hold `count` whole lines (or it ends); returns them."""
    return read_until(proc, have, lambda out, err, out_ended: out_ended or out.count(b"\n") >= count,
                      timeout)


def read_until(proc, have, enough, timeout=120):
    """Reads the started child's stdout onto the bytes `have`, and its
    stderr, until enough(stdout, stderr, whether stdout ended) holds or
    both have ended; returns stdout.  Its stderr is kept for finish(): a
    child that writes more than a pipe holds on one stream would otherwise
    wait for a reader while the test waits for the other."""
    deadline = time.monotonic() + timeout
    kept = proc.marlstone_stderr
    out_ended = False
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ, "out")
    sel.register(proc.stderr, selectors.EVENT_READ, "err")
    try:
        while not enough(have, kept, out_ended) and sel.get_map():
            left = deadline - time.monotonic()
            if left <= 0:
                raise ChildTimeout(timeout, have, bytes(kept))
            for key, _ in sel.select(left):
                chunk = os.read(key.fileobj.fileno(), 65536)
                if not chunk:
                    sel.unregister(key.fileobj)
                    out_ended = out_ended or key.data == "out"
                elif key.data == "err":
                    kept += chunk
                else:
                    have += chunk
    finally:
        sel.close()
    return have


@dataclasses.dataclass
class JobStarted:
    """A job child on its way: the process and the scratch folder that holds
    its orders and, once it has ended, its report."""
    proc: subprocess.Popen
    scratch: str
    reference: Optional[str]
    unbuffered: bool = False

    @property
    def result_path(self):
        return os.path.join(self.scratch, "result.json")


def start_job(argv, prelude="", epilogue="", cwd=None, reference=False, env=None, user=None,
              unbuffered=False):
    """Starts one fresh job child: sys.argv = argv, prelude, the import (or,
    with `reference`, the reference script, or the script at that path),
    epilogue; as the (uid, gid) `user` where given, with unbuffered stdout
    where asked."""
    if not reference and not os.path.exists(HOST.module_path):
        raise HarnessError("module not built: %s" % HOST.module_path)
    script = (str(REFERENCE) if reference is True else str(reference)) if reference else None
    scratch = tempfile.mkdtemp(prefix="marlstone-e2e-")
    cfg_path = os.path.join(scratch, "config.json")
    started = JobStarted(proc=None, scratch=scratch, reference=script, unbuffered=unbuffered)
    cfg = {"argv": [_hex(a) for a in argv], "prelude": prelude, "epilogue": epilogue,
           "reference": script or "", "result": started.result_path}
    with open(cfg_path, "w") as f:
        json.dump(cfg, f)
    if user is not None:
        os.chown(scratch, *user)
        os.chown(cfg_path, *user)
    cmd = [HOST.python] + (["-u"] if unbuffered else []) + [str(CHILD)]
    try:
        started.proc = start(cmd, cwd=cwd, env=dict(env or {}, MARLSTONE_HARNESS=cfg_path), user=user)
    except BaseException:
        shutil.rmtree(scratch)
        raise
    return started


def read_outcome(started, stdout, stderr):
    """The Outcome of a job child that has ended, from its report (none when
    it died before writing one); its scratch folder goes away."""
    try:
        result = None
        if os.path.exists(started.result_path):
            with open(started.result_path) as f:
                result = json.load(f, object_hook=_decode_tags)
    finally:
        shutil.rmtree(started.scratch)
    returncode = started.proc.returncode
    stdout_eol = b"\n" if started.unbuffered else host_platform().linesep
    if result is None:
        # No report: the child died (a crash shows as a negative returncode).
        return Outcome(returncode=returncode, stdout=stdout, stderr=stderr, error=None,
                       marlstone_entries=[], report={}, reference=started.reference,
                       in_sys_modules=False, reported=False, stdout_eol=stdout_eol)
    if result["harness_error"]:
        he = result["harness_error"]
        raise HarnessError("%s failed in the child:\n%s\nstderr: %s"
                           % (he["stage"], he["text"], stderr.decode("utf-8", "replace")))
    error = _error_from_child(result["error"])
    entries = [e for e in error["traceback"] if e[0] == MODULE_FILE] if error else []
    return Outcome(returncode=returncode, stdout=stdout, stderr=stderr, error=error,
                   marlstone_entries=entries, report=result["report"], reference=started.reference,
                   in_sys_modules=result["in_sys_modules"], stdout_eol=stdout_eol)


def discard(started):
    """Removes the scratch folder of a job child whose outcome is not read."""
    shutil.rmtree(started.scratch, ignore_errors=True)


def run_job(argv, prelude="", epilogue="", cwd=None, timeout=300, reference=False, env=None):
    """Runs one fresh job child to its end (see start_job); returns its Outcome."""
    started = start_job(argv, prelude=prelude, epilogue=epilogue, cwd=cwd, reference=reference,
                        env=env)
    try:
        stdout, stderr = finish(started.proc, timeout=timeout)
    except BaseException:
        discard(started)
        raise
    return read_outcome(started, stdout, stderr)
