"""Whether a copy holds its source's bytes, read in fixed-size blocks so that
any file size is compared in the same small memory."""
import os

BLOCK = 1 << 16


def difference(source, copy):
    """None when the files at source and copy hold the same bytes; else what
    differs, as words for a finding.  Raises EnvironmentError when one
    cannot be read."""
    want, have = os.path.getsize(source), os.path.getsize(copy)
    if want != have:
        return "holds %d bytes where %s holds %d" % (have, source, want)
    at = 0
    with open(source, "rb") as a, open(copy, "rb") as b:
        while True:
            x, y = a.read(BLOCK), b.read(BLOCK)
            if not x and not y:
                return None
            if x != y:
                k = next((k for k in range(min(len(x), len(y))) if x[k] != y[k]), min(len(x), len(y)))
                return "differs from %s at byte %d" % (source, at + k)
            at += len(x)
