"""What the tests of the shared file system run on the nodes of the test
bed (ssh_nodes.py), by /usr/bin/python3, each printing what it found:

    race OPERATION FOLDER COUNT RACER START_FILE
        prints "ready", waits for START_FILE (on this machine's own disk,
        which every node sees alike), then tries OPERATION on each of COUNT names in FOLDER,
        which the nodes share, in the same order as every other racer;
        prints one line per name, "ok" or the errno's name.
    hold KIND PATH RELEASE_FILE
        takes the lock KIND (flock, lockf) on PATH, prints "held" (or the
        errno's name) and keeps it until RELEASE_FILE stands.
    try KIND PATH
        tries the lock KIND on PATH without waiting: prints "ok" or the
        errno's name.
    readlink PATH
        prints the link's target, or the errno's name."""
import errno
import fcntl
import os
import sys
import time

# How long a racer waits for the start, and a holder for its release.
WAIT = 120


def _errno_name(exc):
    return errno.errorcode.get(exc.errno, str(exc.errno))


def _own_file(folder, name, racer):
    """A file of this racer alone, beside the name it races for."""
    own = os.path.join(folder, "%s.%s" % (name, racer))
    with open(own, "w") as f:
        f.write(racer)
    return own


def exclusive_create(folder, name, racer):
    fd = os.open(os.path.join(folder, name), os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644)
    os.write(fd, racer.encode())
    os.close(fd)


def hard_link(folder, name, racer):
    own = _own_file(folder, name, racer)
    try:
        os.link(own, os.path.join(folder, name))
    finally:
        os.unlink(own)


def make_folder(folder, name, racer):
    os.mkdir(os.path.join(folder, name))


def rename_onto(folder, name, racer):
    os.rename(_own_file(folder, name, racer), os.path.join(folder, name))


def symbolic_link(folder, name, racer):
    os.symlink(racer, os.path.join(folder, name))


OPERATIONS = {f.__name__: f for f in (exclusive_create, hard_link, make_folder, rename_onto, symbolic_link)}


def _wait_for(path):
    deadline = time.monotonic() + WAIT
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            sys.exit("%s did not stand within %d s" % (path, WAIT))
        time.sleep(0.001)


def race(operation, folder, count, racer, start_file):
    print("ready", flush=True)
    _wait_for(start_file)
    outcomes = []
    for k in range(int(count)):
        try:
            OPERATIONS[operation](folder, "n%05d" % k, racer)
            outcomes.append("ok")
        except OSError as exc:
            outcomes.append(_errno_name(exc))
    print("\n".join(outcomes))


def _lock(kind, f):
    if kind == "flock":
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    else:
        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)


def hold(kind, path, release_file):
    with open(path, "a") as f:
        try:
            _lock(kind, f)
            print("held", flush=True)
        except OSError as exc:
            print(_errno_name(exc), flush=True)
            return
        _wait_for(release_file)


def try_lock(kind, path):
    with open(path, "a") as f:
        try:
            _lock(kind, f)
            print("ok")
        except OSError as exc:
            print(_errno_name(exc))


def read_link(path):
    try:
        print(os.readlink(path))
    except OSError as exc:
        print(_errno_name(exc))


if __name__ == "__main__":
    {"race": race, "hold": hold, "try": try_lock, "readlink": read_link}[sys.argv[1]](*sys.argv[2:])
