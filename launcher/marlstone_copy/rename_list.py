"""The rename list's form as the job writes it: its name in the destination
root, and one text-mode line per pair, the old base name padded to 30, " -> "
and the new name (the prefix and 8 hexadecimal digits).  The launcher reads
it back only to count the whole records on disk."""
import os

NEW_DIGITS = 8
LIST_NAME = "rename.txt"


def list_path(dst, prefix):
    """The rename list the job opens for writing; prefix is "" when none is given."""
    return os.path.join(dst, prefix + LIST_NAME)


def _head(base, prefix):
    return "{:30} -> ".format(base) + prefix


def record_size(base, prefix):
    """Bytes of the record for base."""
    return len(_head(base, prefix)) + NEW_DIGITS + len(os.linesep)


def recorded(path, bases, prefix):
    """How many whole records for bases, in that order, the list at path
    holds.  Reads no more than those records can fill, so that a list that
    is a device ends the count too."""
    limit = sum(record_size(base, prefix) for base in bases)
    try:
        with open(path, "rb") as f:
            data = f.read(limit)
    except EnvironmentError:
        return 0
    count = at = 0
    for base in bases:
        head = _head(base, prefix)
        end = at + record_size(base, prefix)
        if data[at:at + len(head)] != head or data[end - len(os.linesep):end] != os.linesep:
            break
        count, at = count + 1, end
    return count
