# The phase probe (bench/phases.py): loaded by Python 2.7 at start-up from
# this folder on PYTHONPATH, it times the launcher's phases in every process
# of a run (the launcher and its shares, which inherit PYTHONPATH), without
# a change to the launcher: as each module of PHASES is imported, the named
# functions are wrapped by a timer.  Each process appends its events to
# $MARLSTONE_PHASES/<pid>.json at its exit: (label, start, end, VmRSS KiB at
# the end), the times from time.time().  With MARLSTONE_PHASES_CENSUS set,
# the functions of CENSUS also record what the heap holds as they return
# (every object reachable from the collector's, by type).
# A function that a module no longer has is left out and named in the file
# ("missing"), so the probe keeps working while the launcher changes.
import atexit
import json
import os
import sys
import time

T_SITE = time.time()
OUT = os.environ.get("MARLSTONE_PHASES")

# module: [(attribute path, label)]; a label ending in "*" is summed over
# its calls (called per batch or per pair) rather than listed call by call.
PHASES = {
    "marlstone_copy.cli.entry": [("main", "main")],
    "marlstone_copy.run.fresh": [
        ("Fresh.check", "check"), ("Fresh.hold", "hold the list"), ("Fresh.journal", "begin the journal"),
        ("Fresh.copy", "copy")],
    "marlstone_copy.run.driver": [("_after", "after the end")],
    "marlstone_copy.check.whole_run": [
        ("SourceListing.__init__", "source listing"), ("check_here", "pairs checked here"),
        ("check_run", "check run")],
    "marlstone_copy.check.destination": [("check_destination", "destination check")],
    "marlstone_copy.check.source": [("check_entries", "check entries*")],
    "marlstone_copy.run.job": [("run_job", "job")],
    "marlstone_copy.run.shares": [
        ("Split.__init__", "split"), ("ShareRun._start", "start the shares"),
        ("ShareRun.checked", "the shares' check"), ("ShareRun.copy", "shares: all"),
        ("ShareRun.dismiss", "dismiss the shares")],
    "marlstone_copy.run.share_watch": [("_watch", "watch the shares"), ("wait_ended", "wait for the shares")],
    "marlstone_copy.run.share_process": [
        ("run_share", "a share's run"), ("forked_share", "a forked share")],
    "marlstone_copy.run.staging": [
        ("make_destination", "make the stage"), ("remove", "remove a stage*")],
    "marlstone_copy.run.fold": [("fold_shares", "fold"), ("fold_stages", "fold the stages")],
    "marlstone_copy.run.plans": [("Plan.passes", "passes after the job"), ("Plan.done", "closing line")],
    "marlstone_copy.run.durable": [("finish_durably", "durable finish")],
    "marlstone_copy.host.durability": [("make_durable", "syncfs*")],
    "marlstone_copy.formats.journal": [
        ("Journal.begin_run", "begin the journal's run*"), ("Journal.settle", "settle the journal"),
        ("Journal.absorb_all", "absorb the shares' journals")],
    "marlstone_copy.run.names": [("NameDrawer._draw_ahead", "journal a batch of names*")],
    "marlstone_copy.formats.rename_list": [
        ("RenameList.append_lines", "append records*"), ("whole_record_lines", "count whole records*")],
    "marlstone_copy.run.sizes": [("copied_bytes", "count the bytes*")],
}
# The functions after which the heap is counted (MARLSTONE_PHASES_CENSUS).
CENSUS = set(["check", "fold", "syncfs*", "closing line"])

events = []
missing = []


def vm(field):
    """A VmRSS or VmHWM line of this process's status, in KiB."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except (IOError, OSError, ValueError):
        pass
    return None


def census():
    """What the heap holds now, by type (count, bytes by sys.getsizeof):
    every object reachable from the gc-tracked ones, the containers that
    the collector no longer tracks (dicts and tuples of plain values) and
    the strings and numbers they hold included."""
    import gc
    by_type = {}
    seen = set()
    stack = gc.get_objects()
    while stack:
        obj = stack.pop()
        if id(obj) in seen or obj is seen or obj is stack:
            continue
        seen.add(id(obj))
        name = type(obj).__name__
        count, size = by_type.get(name, (0, 0))
        by_type[name] = (count + 1, size + sys.getsizeof(obj))
        for ref in gc.get_referents(obj):
            if id(ref) not in seen:
                stack.append(ref)
    top = sorted(by_type.items(), key=lambda kv: -kv[1][1])[:12]
    return [(name, count, size) for name, (count, size) in top]


def timed(function, label):
    take_census = label in CENSUS and os.environ.get("MARLSTONE_PHASES_CENSUS")

    def wrapper(*args, **kwargs):
        start = time.time()
        try:
            result = function(*args, **kwargs)
        finally:
            event = {"label": label, "start": start, "end": time.time(), "rss_kib": vm("VmRSS")}
            events.append(event)
        if take_census:
            # result stays alive here, so what the function returns is counted
            event["census"] = census()
            event["census_seconds"] = time.time() - event["end"]
        return result
    wrapper.__name__ = getattr(function, "__name__", label)
    wrapper.__doc__ = getattr(function, "__doc__", None)
    return wrapper


def patch(module):
    for path, label in PHASES[module.__name__]:
        owner, names = module, path.split(".")
        try:
            for name in names[:-1]:
                owner = getattr(owner, name)
            function = getattr(owner, names[-1])
        except AttributeError:
            missing.append("%s.%s" % (module.__name__, path))
            continue
        if isinstance(owner, type) or type(owner).__name__ == "classobj":
            function = owner.__dict__[names[-1]]
            if isinstance(function, (staticmethod, classmethod)):
                missing.append("%s.%s (not a plain method)" % (module.__name__, path))
                continue
        setattr(owner, names[-1], timed(function, label))


class Finder(object):
    """Wraps the functions of PHASES' modules as each is imported."""

    def __init__(self):
        self.loading = set()

    def find_module(self, fullname, path=None):
        if fullname in PHASES and fullname not in self.loading and fullname not in sys.modules:
            return self
        return None

    def load_module(self, fullname):
        self.loading.add(fullname)
        try:
            __import__(fullname)
        finally:
            self.loading.discard(fullname)
        module = sys.modules[fullname]
        patch(module)
        return module


def write():
    data = {"pid": os.getpid(), "ppid": os.getppid(), "argv": sys.argv, "site": T_SITE, "exit": time.time(),
            "hwm_kib": vm("VmHWM"), "events": events, "missing": missing}
    with open(os.path.join(OUT, "%d.json" % os.getpid()), "w") as f:
        json.dump(data, f)


def _forked_too():
    """A child forked from a probed process (a share) keeps its own events
    from its fork on, and writes them as it ends by os._exit."""
    real_fork, real_exit = os.fork, os._exit

    def fork():
        pid = real_fork()
        if pid == 0:
            global T_SITE
            T_SITE = time.time()
            del events[:]
        return pid

    def exit_(code):
        try:
            write()
        finally:
            real_exit(code)
    os.fork, os._exit = fork, exit_


if OUT:
    sys.meta_path.append(Finder())
    atexit.register(write)
    _forked_too()

# The system's own sitecustomize, which this one stands before on the path.
for _folder in sys.path[1:]:
    _system = os.path.join(_folder, "sitecustomize.py")
    if _folder and os.path.abspath(_folder) != os.path.dirname(os.path.abspath(__file__)) \
            and os.path.exists(_system):
        execfile(_system, {"__name__": "sitecustomize"})
        break
