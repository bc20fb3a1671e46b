"""End-to-end harness: runs the job in a fresh host interpreter per case.

Each run starts one child of the host interpreter under test (Python 2.7,
release or debug build) on child_main.py, which sets sys.argv, runs a prelude,
imports marlstone (or runs the reference script instead) and an epilogue, and
reports back through a JSON file.  The helpers below build datasets, fake the
UUID source deterministically and snapshot folders for comparisons.
"""
import dataclasses
import hashlib
import json
import os
import re
import subprocess
import tempfile
from pathlib import Path
from typing import Any, Optional

E2E_DIR = Path(__file__).resolve().parent
REPO = E2E_DIR.parent.parent
CHILD = E2E_DIR / "child_main.py"
REFERENCE = REPO / "tests" / "reference" / "marlstone_reference.py"
MODULE_FILE = "marlstone.py"


class HarnessError(Exception):
    """The harness itself (or a test's prelude/epilogue) went wrong."""


class ChildTimeout(HarnessError):
    def __init__(self, timeout, stdout, stderr):
        super().__init__("child still running after %ss\nstdout: %r\nstderr: %r"
                         % (timeout, stdout, stderr))
        self.stdout = stdout
        self.stderr = stderr


@dataclasses.dataclass(frozen=True)
class Host:
    python: str
    module_dir: str
    debug: bool

    @property
    def module_path(self):
        return os.path.join(self.module_dir, "marlstone_d.so" if self.debug else "marlstone.so")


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


_widths = []


def host_widths():
    """The host's Widths, asked of the host interpreter once per process."""
    if not _widths:
        env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
        out = subprocess.run([HOST.python, "-c", "import sys; print sys.maxint, sys.maxsize"],
                             env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             check=True).stdout.split()
        _widths.append(Widths(maxint=int(out[0]), maxsize=int(out[1])))
    return _widths[0]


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
    reference: bool
    in_sys_modules: bool
    reported: bool = True   # False: the child ended without writing its report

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
        return [e for e in self.error["traceback"] if e[0] == str(REFERENCE)]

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
        if self.error["type"] != type_name or (step_line is not None and self.step_line != step_line):
            raise AssertionError("expected %s at %r:\n%s" % (type_name, step_line, self.describe()))
        return self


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


def run_job(argv, prelude="", epilogue="", cwd=None, timeout=300, reference=False, env=None):
    """Runs one fresh child: sys.argv = argv, prelude, the import (or the
    reference script), epilogue; returns its Outcome."""
    if not reference and not os.path.exists(HOST.module_path):
        raise HarnessError("module not built: %s" % HOST.module_path)
    with tempfile.TemporaryDirectory(prefix="marlstone-e2e-") as scratch:
        cfg_path = os.path.join(scratch, "config.json")
        result_path = os.path.join(scratch, "result.json")
        cfg = {"argv": [_hex(a) for a in argv], "prelude": prelude, "epilogue": epilogue,
               "reference": str(REFERENCE) if reference else "", "result": result_path}
        with open(cfg_path, "w") as f:
            json.dump(cfg, f)
        child_env = host_environment(dict(env or {}, MARLSTONE_HARNESS=cfg_path))
        try:
            proc = subprocess.run([HOST.python, str(CHILD)], cwd=cwd, env=child_env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired as exc:
            raise ChildTimeout(timeout, exc.stdout or b"", exc.stderr or b"") from None
        _keep_ubsan_findings(proc.stderr)
        result = None
        if os.path.exists(result_path):
            with open(result_path) as f:
                result = json.load(f, object_hook=_decode_tags)
    if result is None:
        # No report: the child died (a crash shows as a negative returncode).
        return Outcome(proc.returncode, proc.stdout, proc.stderr, None, [], {}, reference, False,
                       reported=False)
    if result["harness_error"]:
        he = result["harness_error"]
        raise HarnessError("%s failed in the child:\n%s\nstderr: %s"
                           % (he["stage"], he["text"], proc.stderr.decode("utf-8", "replace")))
    error = _error_from_child(result["error"])
    entries = [e for e in error["traceback"] if e[0] == MODULE_FILE] if error else []
    return Outcome(proc.returncode, proc.stdout, proc.stderr, error, entries,
                   result["report"], reference, result["in_sys_modules"])


def _content(spec, name, default):
    if spec is None:
        return default
    if callable(spec):
        return spec(name)
    if isinstance(spec, dict):
        return spec.get(name)
    return spec


def make_dataset(root, names, xml=None, jpg=None):
    """Makes root/Annotations/<n>.xml and root/JPEGImages/<n>.jpg for each base
    name.  xml / jpg: None for distinct default contents, bytes for the same
    contents everywhere, a dict name -> bytes or a callable name -> bytes;
    a None content leaves that file out."""
    root = os.fsencode(root)
    xml_dir = os.path.join(root, b"Annotations")
    jpg_dir = os.path.join(root, b"JPEGImages")
    os.makedirs(xml_dir, exist_ok=True)
    os.makedirs(jpg_dir, exist_ok=True)
    for name in names:
        raw = os.fsencode(name)
        files = (
            (xml_dir, b".xml", _content(xml, name, b"<annotation><filename>" + raw
                                        + b".jpg</filename></annotation>\n")),
            (jpg_dir, b".jpg", _content(jpg, name, b"\xff\xd8\xff\xe0JFIF" + raw + b"\xff\xd9")),
        )
        for folder, ext, data in files:
            if data is not None:
                with open(os.path.join(folder, raw + ext), "wb") as f:
                    f.write(data)
    return os.fsdecode(root)


# Python 2 source: a stand-in for the uuid module whose uuid1() gives real
# uuid.UUID objects with the chosen time-low fields, then fresh ones.
_UUID_PRELUDE = r'''
def _marlstone_fake_uuid(time_lows):
    import sys, types, uuid as real
    fake = types.ModuleType("uuid")
    fake.__dict__.update(real.__dict__)
    fake.calls = 0
    given = list(time_lows)
    state = {"next": (max(given) + 1) if given else 0x10000000}
    def uuid1(node=None, clock_seq=None):
        n = fake.calls
        fake.calls = n + 1
        if n < len(given):
            low = given[n]
        else:
            low = state["next"]
            state["next"] = low + 1
        return real.UUID(fields=(low & 0xffffffff, n & 0xffff, 0x1000 | ((n >> 16) & 0x0fff),
                                 0x80 | ((n >> 8) & 0x3f), n & 0xff, 0x0242ac110002))
    fake.uuid1 = uuid1
    sys.modules["uuid"] = fake
_marlstone_fake_uuid(%r)
del _marlstone_fake_uuid
'''


def uuid_prelude(time_lows):
    """Prelude text: uuid.uuid1() returns UUIDs whose first 8 hex digits are the
    given ints in order (repeats kept), then max+1, max+2, ...; the fake module
    counts its calls in uuid.calls."""
    lows = [int(v) for v in time_lows]
    if any(not 0 <= v <= 0xffffffff for v in lows):
        raise ValueError("time-low fields are 32-bit")
    return _UUID_PRELUDE % (lows,)


# Python 2 source: the builtin open wraps the rename list (a path ending in
# "rename.txt") in a stand-in that passes write and close to the real file
# and has the extra methods given (Python 2 source, class-body indented).
_LIST_FILE_PRELUDE = r'''
def _marlstone_wrap_list(methods):
    import __builtin__
    real_open = __builtin__.open
    ns = {}
    exec ("class ListFile(object):\n"
          "    def __init__(self, f): self.f = f\n"
          "    def write(self, s): return self.f.write(s)\n"
          "    def close(self): return self.f.close()\n" + methods) in ns
    def wrapped_open(path, *rest):
        f = real_open(path, *rest)
        return ns["ListFile"](f) if str(path).endswith("rename.txt") else f
    __builtin__.open = wrapped_open
_marlstone_wrap_list(%r)
del _marlstone_wrap_list
'''


def rename_list_prelude(methods):
    """Prelude text: the rename list is opened as a stand-in object whose
    class has write and close of the real file plus `methods` (Python 2
    source, each line indented by four spaces; a later def overrides)."""
    return _LIST_FILE_PRELUDE % (methods,)


def tree(root):
    """{relative path: bytes | ("link", target) | "dir"} of everything under root."""
    root = os.fsencode(root)
    snap = {}

    def walk(folder):
        for entry in sorted(os.scandir(folder), key=lambda e: e.name):
            rel = os.fsdecode(os.path.relpath(entry.path, root))
            if entry.is_symlink():
                snap[rel] = ("link", os.fsdecode(os.readlink(entry.path)))
            elif entry.is_dir():
                snap[rel] = "dir"
                walk(entry.path)
            else:
                with open(entry.path, "rb") as f:
                    snap[rel] = f.read()

    if os.path.isdir(root):
        walk(root)
    return snap


def tree_hash(root):
    h = hashlib.sha256()
    for rel, value in sorted(tree(root).items()):
        h.update(os.fsencode(rel) + b"\0")
        if isinstance(value, bytes):
            h.update(b"f%d\0" % len(value) + value)
        elif value == "dir":
            h.update(b"d\0")
        else:
            h.update(b"l" + os.fsencode(value[1]) + b"\0")
    return h.hexdigest()


def rename_records(path):
    """The rename list as [(old, new)]: each line split at the " -> " that
    follows the old name's 30-character field, padding stripped."""
    with open(path, "rb") as f:
        data = f.read()
    records = []
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    for line in lines:
        at = line.find(b" -> ", 30)
        if at < 0:
            at = line.find(b" -> ")
        if at < 0:
            raise ValueError("not a rename record: %r" % (line,))
        records.append((os.fsdecode(line[:at].rstrip(b" ")), os.fsdecode(line[at + 4:])))
    return records
