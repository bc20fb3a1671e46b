"""The rename list that a run would truncate: whether it holds an earlier
run's records, and a prefix whose list would hold none."""
import itertools
import os
import stat

from marlstone_copy.formats.layout import list_path


def holds_records(list_at):
    """Whether the rename list at list_at (a path, or a descriptor open on
    it) has something in it (a plain file that is not empty); a device, a
    folder or nothing at all holds no records."""
    try:
        st = os.fstat(list_at) if isinstance(list_at, int) else os.stat(list_at)
    except OSError:
        return False
    return stat.S_ISREG(st.st_mode) and st.st_size > 0


def free_prefix(dst):
    """The first of run2_, run3_, ... whose rename list in dst holds no records."""
    for k in itertools.count(2):
        prefix = "run%d_" % k
        if not holds_records(list_path(dst, prefix)):
            return prefix
