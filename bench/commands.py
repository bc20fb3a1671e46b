"""The commands that the benchmark and the instruction guard run, each as an
argument list for one dataset copy from SRC into DST (DST already made and
empty).

- module: the job as users run it, the built extension imported.
- reference: the job as plain Python 2.7 source (tests/reference).
- safeguarded: that source plus the host calls that the module makes for
  data safety and the plain script does not: both destination listings
  before the loop, copies staged in a hidden folder and published with two
  hard links and two unlinks per pair, a flush per record. It makes the
  same host calls as the module, so the module's own cost is judged
  against it.
- floor: a Python 2.7 loop doing only the listing, the uuid and the two
  copies per pair.
- cp: `cp -r` of the two folders.
- default: the launcher as users type it (`python2.7 -m marlstone_copy
  SRC DST`, what the command `marlstone-copy` runs): the check, the job,
  the durable finish.
- jobs-N, jobs-auto: the same with `--jobs N` or `--jobs auto`.
- check: the launcher's check alone (`--check`).
- cp-a: `cp -a` of the two folders.
- cp-a-sync: `cp -a` of the two folders, then `sync -f DST`: the syncfs of
  DST's file system that the launcher's durable finish makes too (a bare
  `sync` would wait for every file system's writes, other work's included).

The Python commands all get the same interpreter, PYTHONPATH and working
folder, so that start-up differs only by what each of them loads.
"""
import os

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH_DIR)
PYTHON = "/usr/bin/python2.7"
REFERENCE = os.path.join(REPO, "tests", "reference", "marlstone_reference.py")
SAFEGUARDED = os.path.join(REPO, "tests", "reference", "marlstone_reference_safeguarded.py")
FLOOR = os.path.join(BENCH_DIR, "floor.py")

# Table and plot order.
NAMES = ("module", "reference", "safeguarded", "floor", "cp")
PYTHON_NAMES = ("module", "reference", "safeguarded", "floor")
JOBS_PREFIX = "jobs-"


LAUNCHER_NAMES = ("default", "check")
LABELS = {
    "module": "module",
    "reference": "reference script",
    "safeguarded": "safeguarded script",
    "floor": "floor",
    "cp": "cp -r",
    "cp-a": "cp -a",
    "cp-a-sync": "cp -a; sync -f",
    "default": "marlstone-copy",
    "check": "marlstone-copy --check",
}


def jobs_name(processes):
    """The name of the launcher with --jobs processes (a count, or "auto")."""
    return "%s%s" % (JOBS_PREFIX, processes)


def processes_of(name):
    """N of a jobs-N name ("auto" for jobs-auto), or None."""
    if not name.startswith(JOBS_PREFIX):
        return None
    count = name[len(JOBS_PREFIX):]
    return count if count == "auto" else int(count)


def is_launcher(name):
    """Whether the command runs the launcher (whose own peak memory is read)."""
    return name in LAUNCHER_NAMES or processes_of(name) is not None


def label(name):
    processes = processes_of(name)
    if processes is not None:
        return "marlstone-copy --jobs %s" % processes
    return LABELS[name]


def parallel_names(processes):
    """The rows of the process table: the launcher at each count, cp -a."""
    return tuple(jobs_name(n) for n in processes) + ("cp-a",)


def argv(name, src, dst):
    if name == "module":
        return [PYTHON, "-c", "import marlstone", src, dst]
    if name == "reference":
        return [PYTHON, REFERENCE, src, dst]
    if name == "safeguarded":
        return [PYTHON, SAFEGUARDED, src, dst]
    if name == "floor":
        return [PYTHON, FLOOR, src, dst]
    folders = [os.path.join(src, "Annotations"), os.path.join(src, "JPEGImages")]
    if name in ("cp", "cp-a"):
        return ["cp", "-r" if name == "cp" else "-a"] + folders + [dst]
    if name == "cp-a-sync":
        return ["sh", "-c", 'cp -a "$1" "$2" "$3" && sync -f "$3"', "cp-a-sync"] + folders + [dst]
    if name == "default":
        return [PYTHON, "-m", "marlstone_copy", src, dst]
    if name == "check":
        return [PYTHON, "-m", "marlstone_copy", "--check", src, dst]
    if processes_of(name) is not None:
        return [PYTHON, "-m", "marlstone_copy", "--jobs", str(processes_of(name)), src, dst]
    raise ValueError("no command named %r" % (name,))


def environment(module_dir):
    """The environment of every run: the caller's, less whatever could change
    what the interpreter loads, plus the module's folder on the path."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env.pop("LD_PRELOAD", None)
    env["PYTHONPATH"] = module_dir
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env["LC_ALL"] = "C.UTF-8"
    return env
