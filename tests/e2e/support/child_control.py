"""Job children beyond run_job's: one that the test holds while it runs, so
that it can be signalled part-way, and runs as another user, so that
permission bits can stop the job while the tests run as root.  Both start
and end the way run_job does (harness.start_job, harness.read_outcome)."""
import os
import pwd
import stat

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


def unprivileged_user(needed):
    """Who a child must run as for permission bits to stop it: None (this
    process's user) unless running as root, else the user nobody.  Skips the
    test where there is no such user or it cannot read the paths `needed`."""
    if os.geteuid() != 0:
        return None
    harness.needs("another user")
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


class Child:
    """One running job child; its stdout is unbuffered (-u)."""

    def __init__(self, argv, prelude="", cwd=None, user=None):
        self.started = harness.start_job(argv, prelude=prelude, cwd=cwd, user=user, unbuffered=True)
        self.stdout = b""

    def wait_for_lines(self, count, timeout=120):
        """Reads stdout until it holds `count` whole lines (or the child ends)."""
        self.stdout = harness.read_lines(self.started.proc, self.stdout, count, timeout)

    def signal(self, signum):
        self.started.proc.send_signal(signum)

    def finish(self, timeout=300):
        """Waits for the end; returns its Outcome (with no report when the
        child was killed)."""
        try:
            stdout, stderr = harness.finish(self.started.proc, timeout=timeout, stdout=self.stdout)
        except BaseException:
            harness.discard(self.started)
            raise
        return harness.read_outcome(self.started, stdout, stderr)


def run_as(ids, argv, prelude="", cwd=None, timeout=300):
    """Runs the job to its end as the user `ids` (None: as the test's user)."""
    child = Child(argv, prelude=prelude, cwd=cwd, user=ids)
    return child.finish(timeout=timeout)
