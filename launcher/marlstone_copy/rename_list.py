"""The rename list's record and the list read back.  A record is the old
base name padded to 30, " -> ", the new name (the list's prefix and 8
hexadecimal digits) and the host's text-mode line end, as the job writes it;
record() writes one and parse() reads them, for every reader.  An old name
may hold spaces or a line end, so a record is found by its end (" -> ", a
new name of the list's form and a line end), not split on lines."""
import os
import re

from marlstone_copy import layout

PAD = 30


def record(old, new):
    """The bytes of the record for the pair old, copied as new."""
    return "{:30} -> {}".format(old, new) + os.linesep


def record_bytes(base, prefix):
    """The size of a record for base under prefix."""
    return len(record(base, prefix + "0" * layout.NEW_DIGITS))


def _record_pattern(prefix):
    return re.compile(r"(?s)(.*?) -> (%s[0-9a-f]{%d})%s"
                      % (re.escape(prefix), layout.NEW_DIGITS, re.escape(os.linesep)))


def parse(data, prefix):
    """([(old, new, start, end)] in list order, the bytes after the last
    whole record); start and end are the record's bytes in data."""
    pattern = _record_pattern(prefix)
    found, at = [], 0
    while at < len(data):
        m = pattern.match(data, at)
        if m is None:
            break
        old = m.group(1)
        found.append((old if len(old) > PAD else old.rstrip(" "), m.group(2), at, m.end()))
        at = m.end()
    return found, data[at:]


class RenameList(object):
    """One rename list as read from disk: its path, its prefix, its records
    [(old, new)] and the bytes after the last whole record (a record cut
    short).  Changes made through it go to disk and to it alike."""

    def __init__(self, path, prefix, data=""):
        self.path = path
        self.prefix = prefix
        found, self.tail = parse(data, prefix)
        self.records = [(old, new) for old, new, _, _ in found]
        self.exists = False

    @classmethod
    def read(cls, path, prefix):
        """The list at path; without records where there is none."""
        try:
            with open(path, "rb") as f:
                data = f.read()
        except EnvironmentError:
            return cls(path, prefix)
        read = cls(path, prefix, data)
        read.exists = True
        return read

    @classmethod
    def of_run(cls, dst, prefix):
        """The list that a run into dst with prefix writes."""
        return cls.read(layout.list_path(dst, prefix), prefix)

    def olds(self):
        return set(old for old, _ in self.records)

    def news(self):
        return set(new for _, new in self.records)

    def append(self, records):
        """Appends records, each in one write, then syncs the list."""
        with open(self.path, "ab") as f:
            for old, new in records:
                f.write(record(old, new))
                f.flush()
            os.fsync(f.fileno())
        self.records.extend(records)
        self.exists = True

    def cut_tail(self):
        """Cuts a record that a kill left short off the end of the list."""
        if self.tail:
            with open(self.path, "r+b") as f:
                f.truncate(os.path.getsize(self.path) - len(self.tail))
            self.tail = ""

    def keep_only(self, records, rewrite):
        """The list holds records alone from now on: rewrite(data) puts
        their bytes on disk in place of the list's."""
        rewrite("".join(record(old, new) for old, new in records))
        self.records = list(records)
        self.tail = ""


def leading_records(path, bases, prefix):
    """How many whole records for bases, in that order, the list at path
    holds from its start.  Each is read as record() would write it for its
    base, so that an old name holding " -> " or a line end is read whole.
    Reads no more than those records can fill, so that a list that is a
    device ends the count too."""
    limit = sum(record_bytes(base, prefix) for base in bases)
    try:
        with open(path, "rb") as f:
            data = f.read(limit)
    except EnvironmentError:
        return 0
    pattern = layout.new_name_pattern(prefix)
    count = at = 0
    for base in bases:
        end = at + record_bytes(base, prefix)
        new = data[end - len(os.linesep) - len(prefix) - layout.NEW_DIGITS:end - len(os.linesep)]
        if not pattern.match(new) or data[at:end] != record(base, new):
            break
        count, at = count + 1, end
    return count


def lists_in(dst):
    """{prefix: path} of the rename lists (plain files named P + rename.txt)
    in the destination root dst."""
    try:
        entries = os.listdir(dst)
    except OSError:
        return {}
    found = {}
    for entry in entries:
        prefix, path = layout.list_prefix(entry), os.path.join(dst, entry)
        if prefix is not None and os.path.isfile(path):
            found[prefix] = path
    return found


def recorded_names(dst):
    """The new names that the rename lists in dst record."""
    names = set()
    for prefix, path in lists_in(dst).items():
        names.update(RenameList.read(path, prefix).news())
    return names
