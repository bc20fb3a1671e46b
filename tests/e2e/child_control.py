"""A job child that the test holds while it runs: started with Popen on the
harness's child script, so that it can be signalled part-way, or run as
another user.  Its report is read back the way run_job reads it."""
import json
import os
import pwd
import selectors
import stat
import subprocess
import tempfile
import time

import pytest

import harness

NOBODY = "nobody"


def nobody_ids():
    """(uid, gid) of the user `nobody`, or None when there is none."""
    try:
        entry = pwd.getpwnam(NOBODY)
    except KeyError:
        return None
    return entry.pw_uid, entry.pw_gid


def others_can_read(path):
    """Whether a user with no rights of its own can read `path`: every folder
    above it searchable by others and the file readable by them."""
    path = os.path.realpath(path)
    if not os.stat(path).st_mode & stat.S_IROTH:
        return False
    folder = os.path.dirname(path)
    while True:
        if not os.stat(folder).st_mode & stat.S_IXOTH:
            return False
        parent = os.path.dirname(folder)
        if parent == folder:
            return True
        folder = parent


def drop_to(ids):
    """preexec_fn: the child runs as the given (uid, gid), with no other groups."""
    uid, gid = ids

    def become():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    return become


def unprivileged_user(needed):
    """Who a child must run as for permission bits to stop it: None (this
    process's user) unless running as root, else the user nobody.  Skips the
    test where there is no such user or it cannot read the paths `needed`."""
    if os.geteuid() != 0:
        return None
    user = nobody_ids()
    if user is None:
        pytest.skip("running as root and there is no user nobody to drop to")
    for path in needed:
        if not others_can_read(path):
            pytest.skip("user nobody cannot read %s" % path)
    return user


def hand_over(root, user):
    """Makes `user` the owner of root and of every folder and file under it."""
    for folder, dirs, files in os.walk(root):
        for entry in [folder] + [os.path.join(folder, n) for n in files]:
            os.chown(entry, *user)


def read_lines(stream, have, count, timeout=120):
    """Reads the pipe `stream` onto the bytes `have` until they hold `count`
    whole lines (or the writer ends); returns them."""
    deadline = time.monotonic() + timeout
    sel = selectors.DefaultSelector()
    sel.register(stream, selectors.EVENT_READ)
    try:
        while have.count(b"\n") < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise harness.ChildTimeout(timeout, have, b"")
            if not sel.select(left):
                continue
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                break
            have += chunk
    finally:
        sel.close()
    return have


class Child:
    """One running job child; its stdout is unbuffered (-u)."""

    def __init__(self, argv, prelude="", cwd=None, user=None):
        if not os.path.exists(harness.HOST.module_path):
            raise harness.HarnessError("module not built: %s" % harness.HOST.module_path)
        self.scratch = tempfile.mkdtemp(prefix="marlstone-child-")
        self.result_path = os.path.join(self.scratch, "result.json")
        cfg_path = os.path.join(self.scratch, "config.json")
        cfg = {"argv": [harness._hex(a) for a in argv], "prelude": prelude, "epilogue": "",
               "reference": "", "result": self.result_path}
        with open(cfg_path, "w") as f:
            json.dump(cfg, f)
        env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
        env.update(PYTHONPATH=harness.HOST.module_dir, PYTHONDONTWRITEBYTECODE="1",
                   MARLSTONE_HARNESS=cfg_path, LC_ALL="C.UTF-8")
        preload = os.environ.get("MARLSTONE_CHILD_PRELOAD")
        if preload:
            env["LD_PRELOAD"] = preload
        preexec = None
        if user is not None:
            os.chown(self.scratch, *user)
            os.chown(cfg_path, *user)
            preexec = drop_to(user)
        self.proc = subprocess.Popen([harness.HOST.python, "-u", str(harness.CHILD)], cwd=cwd,
                                     env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=preexec)
        self.stdout = b""

    def wait_for_lines(self, count, timeout=120):
        """Reads stdout until it holds `count` whole lines (or the child ends)."""
        self.stdout = read_lines(self.proc.stdout, self.stdout, count, timeout)

    def signal(self, signum):
        self.proc.send_signal(signum)

    def finish(self, timeout=300):
        """Waits for the end; returns an Outcome like run_job's (with no
        report when the child was killed)."""
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            raise harness.ChildTimeout(timeout, self.stdout + out, err) from None
        self.stdout += out
        harness._keep_ubsan_findings(err)
        result = None
        if os.path.exists(self.result_path):
            with open(self.result_path) as f:
                result = json.load(f, object_hook=harness._decode_tags)
        for name in os.listdir(self.scratch):
            os.unlink(os.path.join(self.scratch, name))
        os.rmdir(self.scratch)
        if result is None:
            return harness.Outcome(self.proc.returncode, self.stdout, err, None, [], {}, False, False)
        if result["harness_error"]:
            raise harness.HarnessError("%s failed in the child:\n%s"
                                       % (result["harness_error"]["stage"],
                                          result["harness_error"]["text"]))
        error = harness._error_from_child(result["error"])
        entries = [e for e in error["traceback"] if e[0] == harness.MODULE_FILE] if error else []
        return harness.Outcome(self.proc.returncode, self.stdout, err, error, entries,
                               result["report"], False, result["in_sys_modules"])


def run_as(ids, argv, prelude="", cwd=None, timeout=300):
    """Runs the job to its end as the user `ids` (None: as the test's user)."""
    child = Child(argv, prelude=prelude, cwd=cwd, user=ids)
    return child.finish(timeout=timeout)
