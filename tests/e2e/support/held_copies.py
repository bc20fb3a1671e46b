"""A fault a test places to make one process slower than another without
a sleep: in the processes of a run whose command line holds a given text,
the job's copy of the n-th image is held until a given file stands (or ten
minutes have passed), as a slow disk would hold it; each process that
holds says so by a file named by its host name and pid (the nodes of
ssh_nodes.py each count pids of their own) in a folder the test gives.  A
copy whose source is missing is never held: it fails as it would, but
only once as many processes as the test asks are held (none by default),
so that it cannot fail before the others reach their hold."""
import os
import time

import harness

SITE = r'''
import os, shutil, socket, sys, time
_copy = shutil.copy
_images = [0]
def _held_copy(src, dst):
    says = os.environ["MARLSTONE_TEST_HOLD_SAYS"]
    if not os.path.exists(src):
        deadline = time.time() + 600
        while len(os.listdir(says)) < int(os.environ["MARLSTONE_TEST_FAIL_AFTER"]) and time.time() < deadline:
            time.sleep(0.01)
    elif (src.endswith(".jpg")
            and os.environ["MARLSTONE_TEST_HOLD_IN"] in " ".join(getattr(sys, "argv", []))):
        _images[0] += 1
        if _images[0] == int(os.environ["MARLSTONE_TEST_HOLD_AT"]):
            open(os.path.join(says, "%s-%d" % (socket.gethostname(), os.getpid())), "wb").close()
            until, deadline = os.environ["MARLSTONE_TEST_HOLD_UNTIL"], time.time() + 600
            while not os.path.exists(until) and time.time() < deadline:
                time.sleep(0.01)
    return _copy(src, dst)
shutil.copy = _held_copy
'''


def with_site(tmp_path, source, env=None):
    """The environment changes that give the host's children `source` as
    their sitecustomize, the built module still found."""
    site = tmp_path / "site"
    site.mkdir(exist_ok=True)
    (site / "sitecustomize.py").write_text(source)
    path_sep = ";" if harness.host_platform().windows else os.pathsep      # the host's own
    return dict(env or {}, PYTHONPATH=path_sep.join([str(site), harness.HOST.module_dir]))


def held_copies(tmp_path, within, at, until, fail_after=0):
    """The environment changes that hold the at-th image copy (from 1) of
    every process whose command line holds `within` until the path `until`
    stands; those held say so in held_now(tmp_path).  A copy whose source
    is missing waits until fail_after processes are held."""
    says = tmp_path / "held"
    says.mkdir(exist_ok=True)
    return with_site(tmp_path, SITE, {"MARLSTONE_TEST_HOLD_IN": within, "MARLSTONE_TEST_HOLD_AT": str(at),
                                      "MARLSTONE_TEST_HOLD_UNTIL": os.fsdecode(until),
                                      "MARLSTONE_TEST_HOLD_SAYS": str(says),
                                      "MARLSTONE_TEST_FAIL_AFTER": str(fail_after)})


def held_now(tmp_path):
    """How many processes are held, or were."""
    return len(os.listdir(str(tmp_path / "held")))


def wait_until(condition, what, proc, timeout=120):
    """Waits until condition() holds, failing with `what` should the
    started proc end first or timeout seconds pass."""
    deadline = time.monotonic() + timeout
    while not condition():
        assert proc.poll() is None, "%s: the run ended first" % what
        assert time.monotonic() < deadline, "%s: not within %d s" % (what, timeout)
        time.sleep(0.01)
