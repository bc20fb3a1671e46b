"""What a recorded copy is, against its source: the same bytes; damaged
(missing, or no longer than its source with every byte either the
source's or NUL: a copy cut short, or one a power cut lost in part); or
different, which no stop of a run can make (another source, or a source
that changed since it was copied).  A resume copies a damaged pair again
and stops at a different one."""
import io
import os

SAME, DAMAGED, DIFFERENT = 0, 1, 2      # in order: the least of two judgements holds
BLOCK = 1 << 16


def _damaged_block(copied, source):
    """Whether a block of the copy that differs from the source's holds
    nothing but the source's bytes and NUL bytes."""
    if "\0" not in copied:
        return False
    if not copied.strip("\0"):
        return True
    return all(c == "\0" or c == d for c, d in zip(copied, source))


def _judge_streams(want, a, copy):
    try:
        have = os.path.getsize(copy)
    except OSError:
        return DAMAGED
    if have > want:
        return DIFFERENT
    damaged = have < want
    with open(copy, "rb") as b:
        while True:
            y = b.read(BLOCK)
            if not y:
                return DAMAGED if damaged else SAME
            x = a.read(len(y))
            if x != y:
                if not _damaged_block(y, x):
                    return DIFFERENT
                damaged = True


def judge(source, copy, rewrite=None):
    """SAME, DAMAGED or DIFFERENT for the copy at copy of the file at source,
    or of rewrite (the source's bytes as a pass rewrites them), whichever
    is nearer.  Raises EnvironmentError where the source cannot be read."""
    with open(source, "rb") as a:
        found = _judge_streams(os.path.getsize(source), a, copy)
    if found != SAME and rewrite is not None:
        found = min(found, _judge_streams(len(rewrite), io.BytesIO(rewrite), copy))
    return found


def same_size(source, copy, rewrite_size=None):
    """Whether the copy stands at its source's size (or its rewrite's):
    the cheap test of a copy that only a restart of the machine, or a
    hand, can have left short."""
    try:
        have = os.path.getsize(copy)
        return have == os.path.getsize(source) or have == rewrite_size
    except OSError:
        return False
