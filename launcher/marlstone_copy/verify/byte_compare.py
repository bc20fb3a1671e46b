"""Whether a copy holds its source's bytes, read in fixed-size blocks so that
any file size is compared in the same small memory; and the words of a
difference, whose byte offsets count from 1, as cmp counts them."""
import os

BLOCK = 1 << 16


def _first_difference(x, y):
    """The offset of the first byte where x and y differ (the shorter one's
    length where one begins the other)."""
    return next((k for k in range(min(len(x), len(y))) if x[k] != y[k]), min(len(x), len(y)))


def _sizes_differ(have, what, want):
    return "holds %d bytes where %s holds %d" % (have, what, want)


def _byte_differs(what, offset):
    return "differs from %s at byte %d" % (what, offset + 1)


def difference(source, copy):
    """None when the files at source and copy hold the same bytes; else what
    differs, as words for a finding.  Raises EnvironmentError when one
    cannot be read."""
    want, have = os.path.getsize(source), os.path.getsize(copy)
    if want != have:
        return _sizes_differ(have, source, want)
    at = 0
    with open(source, "rb") as a, open(copy, "rb") as b:
        while True:
            x, y = a.read(BLOCK), b.read(BLOCK)
            if not x and not y:
                return None
            if x != y:
                return _byte_differs(source, at + _first_difference(x, y))
            at += len(x)


def bytes_difference(want, have, what):
    """difference() of bytes held: have, against want, which what names."""
    if len(want) != len(have):
        return _sizes_differ(len(have), what, len(want))
    if want == have:
        return None
    return _byte_differs(what, _first_difference(want, have))
