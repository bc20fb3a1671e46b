"""The launcher's tie to the module: the module's name, the traceback entry
it adds to a failure ("marlstone.py", the step line, "init marlstone"), and
the globals of the job that the launcher reads once the import has ended,
by the names the job binds them under.  A test holds these names to the
module's own name table."""
import os

MODULE_NAME = "marlstone"
MODULE_FILE = "marlstone.py"
MODULE_FUNCTION = "init marlstone"

# The job's globals that the launcher reads.
TO_DIR = "to_dir"
FILE_NAME = "file_name"
NAMES = "names"
NUM = "num"
POSITION = "i"
PREFIX = "prefix"
RENAME_FILE = "rename_file"
READ_GLOBALS = (TO_DIR, FILE_NAME, NAMES, NUM, POSITION, PREFIX, RENAME_FILE)


def _is_int(value):
    return isinstance(value, (int, long))


class JobState(object):
    """The module's namespace as the job left it (empty when no module was
    made), read by what each global means."""

    def __init__(self, namespace):
        self.namespace = dict(namespace)

    def __bool__(self):
        return bool(self.namespace)
    __nonzero__ = __bool__

    def count(self):
        """The number of pairs the job counted, or None before it counted."""
        num = self.namespace.get(NUM)
        return num if _is_int(num) else None

    def position(self):
        """The position of the pair in hand, or None before the loop."""
        i = self.namespace.get(POSITION)
        return i if _is_int(i) else None

    def entries(self):
        """The entries of the source annotations folder the job listed."""
        return self.namespace.get(NAMES) or []

    def prefix(self):
        return self.namespace.get(PREFIX) or ""

    def opened_list(self):
        """Whether the job got as far as opening its rename list."""
        return RENAME_FILE in self.namespace

    def list_path(self):
        return os.path.join(self.namespace[TO_DIR], self.namespace[FILE_NAME])

    def close_list(self):
        """Closes the rename list that a failing job left open, so that what
        its buffer held is on disk (or lost) now rather than at exit."""
        f = self.namespace.get(RENAME_FILE)
        try:
            f.close()
        except (EnvironmentError, AttributeError, ValueError):
            pass
