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
- jobs-N: the launcher as users run it (`python2.7 -m marlstone_copy`,
  the check included), with `--jobs N`.
- cp-a: `cp -a` of the two folders.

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


def jobs_name(processes):
    return "%s%d" % (JOBS_PREFIX, processes)


def processes_of(name):
    """N of a jobs-N name, or None."""
    return int(name[len(JOBS_PREFIX):]) if name.startswith(JOBS_PREFIX) else None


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
    if name in ("cp", "cp-a"):
        return ["cp", "-r" if name == "cp" else "-a",
                os.path.join(src, "Annotations"), os.path.join(src, "JPEGImages"), dst]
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
