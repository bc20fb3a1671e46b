"""Reading rename lists back: the records of one list, the lists that stand
in a destination root, and the new names that any of them records.

A record is the old base name padded to 30, " -> ", the new name (the
list's prefix and 8 hexadecimal digits) and the text-mode line end.  An old
name may hold spaces or a line end, so a record is found by its end (" -> ",
a new name of the list's form and a line end), not split on lines."""
import os
import re

from marlstone_copy.rename_list import LIST_NAME, NEW_DIGITS, list_path

PAD = 30


def _record_pattern(prefix):
    return re.compile(r"(?s)(.*?) -> (%s[0-9a-f]{%d})%s"
                      % (re.escape(prefix), NEW_DIGITS, re.escape(os.linesep)))


def parse_records(data, prefix):
    """([(old, new)] in list order, the bytes after the last whole record)."""
    pattern = _record_pattern(prefix)
    records, at = [], 0
    while at < len(data):
        m = pattern.match(data, at)
        if m is None:
            break
        old = m.group(1)
        records.append((old if len(old) > PAD else old.rstrip(" "), m.group(2)))
        at = m.end()
    return records, data[at:]


def read_records(path, prefix):
    """parse_records() of the list at path; ([], "") when there is none."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except EnvironmentError:
        return [], ""
    return parse_records(data, prefix)


def lists_in(dst):
    """{prefix: path} of the rename lists (plain files named P + rename.txt)
    in the destination root dst."""
    try:
        entries = os.listdir(dst)
    except OSError:
        return {}
    found = {}
    for entry in entries:
        path = os.path.join(dst, entry)
        if entry.endswith(LIST_NAME) and os.path.isfile(path):
            found[entry[:-len(LIST_NAME)]] = path
    return found


def recorded_names(dst):
    """The new names that the rename lists in dst record."""
    names = set()
    for prefix, path in lists_in(dst).items():
        names.update(new for _, new in read_records(path, prefix)[0])
    return names


def own_records(dst, prefix):
    """(path of the run's list, its records, its tail)."""
    path = list_path(dst, prefix)
    records, tail = read_records(path, prefix)
    return path, records, tail
