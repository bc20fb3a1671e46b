"""User-space instructions of one run, counted by valgrind's callgrind.

Counts are deterministic: they do not depend on the machine's load or its
clock, only on the code that runs. A process started by the run (the uuid
module asks `ldconfig` for libuuid at import) is not followed: the count is
the run's own process.
"""
import os
import re
import subprocess
import tempfile

VALGRIND = "/usr/bin/valgrind"
_TOTAL = re.compile(rb"^(?:summary|totals):\s*(\d+)", re.M)


def available():
    return os.access(VALGRIND, os.X_OK)


def instructions(argv, env, cwd):
    """Instructions executed in user space by `argv` (stdout dropped)."""
    with tempfile.TemporaryDirectory(prefix="marlstone-callgrind-") as scratch:
        out = os.path.join(scratch, "cg.%p")
        proc = subprocess.Popen([VALGRIND, "--tool=callgrind", "--callgrind-out-file=" + out] + argv,
                                env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, err = proc.communicate()
        if proc.returncode != 0:
            raise RuntimeError("callgrind run failed (%d): %s\n%s"
                               % (proc.returncode, " ".join(argv), err.decode(errors="replace")[-3000:]))
        with open(out.replace("%p", str(proc.pid)), "rb") as f:
            found = _TOTAL.search(f.read())
    if not found:
        raise RuntimeError("no instruction total in callgrind's output for " + " ".join(argv))
    return int(found.group(1))
