"""The rename list's record and the list read back.  A record is the old
base name padded to 30, " -> ", the new name (the list's prefix and 8
hexadecimal digits) and the host's text-mode line end, as the job writes it;
record() writes one and parse() reads a list of them, for every reader.  A
list is one record per line, read strictly: a line that is no record is
named by its number, never taken for part of one; only the bytes after the
last line end can be a record cut short."""
import codecs
import collections
import os
import re

from marlstone_copy import host
from marlstone_copy.formats import layout
from marlstone_copy.formats.words import escape_controls

PAD = 30
SHOWN_LINE = 60     # a line that is no record is shown up to this many bytes


def record(old, new):
    """The bytes of the record for the pair old, copied as new."""
    return "{:30} -> {}".format(old, new) + os.linesep


_record_sizes = {}     # {(bytes of a base, prefix): the size of its record}


def record_bytes(base, prefix):
    """The size of a record for base under prefix: a record's size follows
    from the size of its base alone, each size's measured once."""
    key = (len(base), prefix)
    size = _record_sizes.get(key)
    if size is None:
        size = _record_sizes[key] = len(record(" " * len(base), layout.widest_new_name(prefix)))
    return size


_line_patterns = {}


def _line_pattern(prefix):
    pattern = _line_patterns.get(prefix)
    if pattern is None:
        pattern = _line_patterns[prefix] = re.compile(r"(.*) -> (%s[0-9a-f]{%d})\Z"
                                                      % (re.escape(prefix), layout.NEW_DIGITS))
    return pattern


def parse(data, prefix):
    """([(old, new, start, end)] of the records in list order, with their
    bytes in data; the bytes after the last line end, a record cut short
    (with the NUL bytes that a power cut can leave at a file's end); and
    [(line number, what it is)] of the lines that are no record)."""
    pattern, sep = _line_pattern(prefix), os.linesep
    end = len(data.rstrip("\0"))
    found, problems, at, number = [], [], 0, 0
    while True:
        line_end = data.find(sep, at, end)
        if line_end < 0:
            break
        number += 1
        line = data[at:line_end]
        m = pattern.match(line)
        if m and not (number == 1 and line.startswith(codecs.BOM_UTF8)):
            old = m.group(1)
            found.append((old.rstrip(" ") if len(old) <= PAD else old, m.group(2), at, line_end + len(sep)))
        else:
            problems.append((number, _not_a_record(line, number, prefix)))
        at = line_end + len(sep)
    tail = data[at:]
    if "\n" in tail.rstrip("\0"):
        # Lines that end otherwise than this host ends them: no record cut short.
        problems.append((number + 1, _not_a_record(tail.rstrip("\0"), number + 1, prefix)))
        tail = ""
    return found, tail, problems


def _not_a_record(line, number, prefix):
    """What a line that is no record is, in words."""
    if number == 1 and line.startswith(codecs.BOM_UTF8):
        return "begins with a byte-order mark, which the job never writes (saved by an editor?)"
    if os.linesep == "\n" and line.endswith("\r"):
        return "ends in CR LF, where this host ends lines in LF alone (saved on Windows?)"
    if os.linesep == "\r\n" and "\n" in line:
        return "holds lines that end in LF alone, where this host ends them in CR LF (saved elsewhere?)"
    if not line.strip():
        return "is blank"
    if "\0" in line:
        return "holds NUL bytes (a region the disk lost?)"
    shown = escape_controls(line[:SHOWN_LINE]) + ("..." if len(line) > SHOWN_LINE else "")
    return "is no record of this list (OLD -> %sXXXXXXXX): %s" % (prefix, shown)


class RenameList(object):
    """One rename list as read from disk: its path, its prefix, its records
    [(old, new)], the bytes after the last line end (a record cut short),
    and its lines that are no record, [(line number, what it is)].  Changes
    made through it go to disk and to it alike."""

    def __init__(self, path, prefix, data=""):
        self.path = path
        self.prefix = prefix
        found, self.tail, self.problems = parse(data, prefix)
        self.records = [(old, new) for old, new, _, _ in found]
        self.exists = False

    def problem_lines(self):
        """Each line that is no record, as "line N what it is"."""
        return ["line %d %s" % problem for problem in self.problems]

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
        """Appends records, then syncs the list.  The bytes go in as few
        writes as the system takes them in; a kill or a power cut among
        them leaves whole records and at most one cut short, which the
        next reader takes for the tail."""
        data = "".join(record(old, new) for old, new in records)
        fd = os.open(self.path, host.open_flags(os.O_WRONLY | os.O_APPEND | os.O_CREAT), 0o666)
        try:
            while data:
                data = data[os.write(fd, data):]
            os.fsync(fd)
        finally:
            os.close(fd)
        self.records.extend(records)
        self.exists = True

    def append_lines(self, chunks):
        """Appends the record lines of chunks (byte strings of whole
        records, as record_lines() gives them), as they come, then syncs the
        list; returns how many records it appended.  They are not kept in
        memory: read the list again for them."""
        count = 0
        fd = os.open(self.path, host.open_flags(os.O_WRONLY | os.O_APPEND | os.O_CREAT), 0o666)
        try:
            for data, records in chunks:
                while data:
                    data = data[os.write(fd, data):]
                count += records
            os.fsync(fd)
        finally:
            os.close(fd)
        self.exists = True
        return count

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


def in_listing_order(records, entries):
    """records [(old, new)] (of one run's shares, each in its own order) in
    the order of entries, the source listing a one-process run walks; a
    base name listed twice takes its records in their order, and a record
    of no listed entry comes last."""
    news = collections.defaultdict(collections.deque)
    for old, new in records:
        news[old].append(new)
    ordered = []
    for entry in entries:
        base = layout.base_of(entry)
        if news.get(base):
            ordered.append((base, news[base].popleft()))
    unlisted = set(new for queue in news.values() for new in queue)
    return ordered + [(old, new) for old, new in records if new in unlisted]


def whole_record_lines(path, prefix):
    """How many lines of the list at path are records, each whole, from its
    start; None where a line that is no record stands among them (a record
    cut short after the last may follow)."""
    pattern, sep = _line_pattern(prefix), os.linesep
    count = 0
    try:
        f = open(path, "rb")
    except EnvironmentError:
        return 0
    with f:
        for line in f:
            if line.endswith(sep) and pattern.match(line, 0, len(line) - len(sep)) and \
                    not (count == 0 and line.startswith(codecs.BOM_UTF8)):
                count += 1
            elif line.endswith("\n"):
                return None     # else the last, cut short
    return count


LINES_AT_ONCE = 1 << 16


def interleaved(lists, order):
    """The record lines of lists, {key: (path, count)}, each list's first
    count lines (whole records: whole_record_lines()), taken one at a time
    from the list whose key order names next while it has any left; as
    chunks (bytes, the records they hold) of at most LINES_AT_ONCE."""
    files = dict((key, open(path, "rb")) for key, (path, count) in lists.items())
    left = dict((key, count) for key, (_, count) in lists.items())
    try:
        chunk = []
        for key in order:
            if left.get(key):
                left[key] -= 1
                chunk.append(files[key].readline())
                if len(chunk) == LINES_AT_ONCE:
                    yield "".join(chunk), len(chunk)
                    chunk = []
        if chunk:
            yield "".join(chunk), len(chunk)
    finally:
        for f in files.values():
            f.close()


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
        entries = host.list_folder(dst)
    except OSError:
        return {}
    found = {}
    for entry in entries:
        prefix, path = layout.list_prefix(entry), os.path.join(dst, entry)
        if prefix is not None and os.path.isfile(path):
            found[prefix] = path
    return found


READ_AT_ONCE = 1 << 22


def line_chunks(path):
    """The whole lines of the file at path, a part of many at a time (the
    bytes after its last line end, a line cut short, left out); none where
    it cannot be read."""
    try:
        f = open(path, "rb")
    except EnvironmentError:
        return
    with f:
        left = ""
        while True:
            data = f.read(READ_AT_ONCE)
            if not data:
                return
            data = left + data
            cut = data.rfind("\n") + 1
            yield data[:cut]
            left = data[cut:]


def discard_recorded(names, path, prefix):
    """Discards from the set names (with the prefix) those that the list at
    path records, reading it a part of whole lines at a time."""
    pattern = re.compile(r"^.* -> (%s[0-9a-f]{%d})%s" % (re.escape(prefix), layout.NEW_DIGITS, re.escape(os.linesep)),
                         re.M)
    for data in line_chunks(path):
        names.difference_update(pattern.findall(data))


def recorded_names(dst):
    """The new names that the rename lists in dst record."""
    names = set()
    for prefix, path in lists_in(dst).items():
        names.update(RenameList.read(path, prefix).news())
    return names


def read_as(records, bases):
    """(records [(old, new)] with each old name read as the one of bases
    whose record it is; the old names that more than one of bases could
    be).  A record pads an old name of at most PAD characters with spaces,
    so a name that ends in spaces reads back without them: such a record
    names the one base of bases that it can be."""
    present = set(bases)
    padded = collections.defaultdict(list)
    for base in present:
        if len(base) <= PAD and base != base.rstrip(" "):
            padded[base.rstrip(" ")].append(base)
    read, unclear = [], []
    for old, new in records:
        could = ([old] if old in present else []) + padded.get(old, [])
        if len(could) > 1:
            unclear.append(old)
        read.append((could[0] if len(could) == 1 else old, new))
    return read, unclear
