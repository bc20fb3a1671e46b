"""The journal of a prefix's runs in a destination root (layout.journal_name):
what runs of this launcher made there, written before they made it, so
that a resume removes or records only what a run of its own made and
leaves every other file to its owner.  A line per fact, appended:

    run <pid> <boot id>     a run began: its process and the machine's boot
    <8 hex digits>          a new name the job may give, free when drawn
    durable <8 hex digits>  the copies under the names of this run up to
                            that one are on disk (a durable point)
    durable                 the copies under every name above are on disk
    redo <8 hex> <hex>      a resume dropped the copies under that name of
                            the pair of that base name, to copy it again

Every name is on disk (fsynced) before the job can use it: the job draws
its names through a drawer of the run's (run/names.py), which draws them
ahead in batches.  When a
run ends done, what the journal ties to a run and no list records is
removed (copies that a resume made again, or that a new run replaced) and
the journal goes; a --replace-list run starts it anew.  The pids and boots
of all journals tell a stopped run's hidden folders from a live one's
(stopped_runs)."""
import collections
import os
import re

from marlstone_copy import host
from marlstone_copy.formats import layout, stage
from marlstone_copy.formats.rename_list import discard_recorded, line_chunks

_RUN = re.compile(r"^run (\d+) (\S+)\n", re.M)
_NAME = re.compile(r"^([0-9a-f]{%d})\n" % layout.NEW_DIGITS, re.M)
# The same, of one line; the redo and durable lines.
_RUN_LINE = re.compile(r"run (\d+) (\S+)\Z")
_NAME_LINE = re.compile(r"[0-9a-f]{%d}\Z" % layout.NEW_DIGITS)
_REDO = re.compile(r"redo ([0-9a-f]{%d}) ((?:[0-9a-f]{2})+)\Z" % layout.NEW_DIGITS)
_DURABLE = re.compile(r"durable(?: ([0-9a-f]{%d}))?\Z" % layout.NEW_DIGITS)
FIRST_BATCH, LAST_BATCH = 16, 4096


RUN_LINE_BYTES = 64     # "run <pid> <boot id>\n" at its longest


def name_line(name, prefix):
    """The journal's line of a new name (with the prefix) of the run."""
    return name[len(prefix):] + "\n"


def journal_bytes(pairs):
    """The most a run that copies pairs adds to its journal: its run line,
    and the names drawn ahead, at most twice the names it gives."""
    return RUN_LINE_BYTES + (layout.NEW_DIGITS + 1) * (2 * pairs + FIRST_BATCH)


class Journal(object):
    """The journal of prefix in dst, read with the journals of its shares'
    stages (a run with --jobs, whose stages a fold absorbs); this process
    writes to path (by default the prefix's own journal)."""

    def __init__(self, dst, prefix, path=None):
        self.dst, self.prefix = dst, prefix
        self.main_path = os.path.join(dst, layout.journal_name(prefix))
        self.path = path or self.main_path
        self.runs = [(int(pid), boot) for pid, boot in self._found(_RUN)]
        self._fd = None
        self.began = False      # whether this process's run is recorded in it

    def _files(self):
        """The journal files of the prefix: its own, then its shares'."""
        return [self.main_path] + stage.share_journals(self.dst, self.prefix)

    def _found(self, pattern):
        """What pattern (multi-line) finds in the journals' whole lines (a
        line cut short by a kill is no fact), a part at a time."""
        for path in self._files():
            for data in line_chunks(path):
                for found in pattern.findall(data):
                    yield found

    def _lines(self):
        """The journals' whole lines, a part of them read at a time."""
        for path in self._files():
            for data in line_chunks(path):
                for line in data.split("\n")[:-1]:
                    yield line

    def absorb(self, path):
        """Appends the whole lines of the journal at path (a share's) to the
        prefix's own, on disk, before the share's stage goes."""
        self.absorb_all([path])

    def absorb_all(self, paths):
        """Appends the whole lines of the journals at paths (shares') to the
        prefix's own, on disk at once, before the shares' stages go."""
        data = []
        for path in paths:
            try:
                with open(path, "rb") as f:
                    found = f.read()
            except EnvironmentError:
                continue
            data.append(found[:found.rfind("\n") + 1])
        data = "".join(data)
        if data:
            with open(self.main_path, "ab") as f:
                f.write(data)
                f.flush()
                os.fsync(f.fileno())

    def names(self):
        """The names (with the prefix) that the journal holds."""
        return set(self.prefix + name for name in self._found(_NAME))

    def durable(self):
        """The names (with the prefix) whose copies a durable point put on
        disk: in each run's lines, those before its last mark."""
        covered, every, section = set(), [], []
        for line in self._lines():
            if _RUN_LINE.match(line):
                section = []
            elif _NAME_LINE.match(line):
                section.append(line)
                every.append(line)
            else:
                m = _DURABLE.match(line)
                if m and m.group(1) is None:
                    covered.update(every)
                elif m and m.group(1) in section:
                    covered.update(section[:section.index(m.group(1)) + 1])
        return set(self.prefix + name for name in covered)

    def mark_durable(self, name=None):
        """Records, on disk, that the copies under the names of this run up
        to name (with the prefix), or under every name it holds, are."""
        self._write("durable%s\n" % ("" if name is None else " " + name[len(self.prefix):]))

    def add_redone(self, records):
        """Records, on disk, that the copies of records [(old, new)] are
        dropped, to be copied again."""
        self._write("".join("redo %s %s\n" % (new[len(self.prefix):], old.encode("hex")) for old, new in records))

    def redone(self):
        """[(old, new)] of the pairs whose copies under new a resume dropped."""
        return [(m.group(2).decode("hex"), self.prefix + m.group(1)) for m in map(_REDO.match, self._lines()) if m]

    def ties(self, names):
        """Those of names (with the prefix) that the journal holds."""
        return self.names() & set(names)

    def after_a_reboot(self):
        """Whether a run it records began in another boot than this one."""
        now = host.boot_id()
        return any(boot != now for _, boot in self.runs)

    def begin_run(self, fresh):
        """Records that this process's run begins, on disk, before it makes
        anything; fresh: the journal starts anew."""
        existed = os.path.exists(self.path) and not fresh
        flags = host.open_flags(os.O_WRONLY | os.O_CREAT | os.O_APPEND)
        self._fd = os.open(self.path, flags | (os.O_TRUNC if fresh else 0), 0o644)
        if fresh:
            self.runs = []
        self.runs.append((os.getpid(), host.boot_id()))
        self._write("run %d %s\n" % self.runs[-1])
        if self._fd is None:
            return
        if not existed:
            host.sync_folder(os.path.dirname(self.path))
        self.began = True

    def add_names(self, names):
        """Records names (with the prefix) on disk."""
        self._write("".join(name_line(name, self.prefix) for name in names))

    def _write(self, text):
        """Writes and syncs text; a journal that its device refuses (no
        room, a failing disk) stops growing, and the names it would have
        recorded are left to their owner's judgement: a resume removes
        nothing it cannot tie to a run."""
        if self._fd is None:
            return
        try:
            while text:
                text = text[os.write(self._fd, text):]
            os.fsync(self._fd)
        except EnvironmentError:
            self.close()

    def keep_unrecorded(self, list_path):
        """Leaves in the journal this process writes (a share's) its run
        lines and those of its names that the list at list_path (its own)
        does not record, once that list is on disk: a fold carries every
        record of it onto the run's list, which ties their copies to the
        run from then on, and the run's settling reads the few names left
        rather than every name the shares drew.  Written whole: a temporary
        replaced over it."""
        self.close()
        try:
            with open(list_path, "rb") as f:
                os.fsync(f.fileno())
        except EnvironmentError:
            return
        runs = "".join("run %s %s\n" % run for data in line_chunks(self.path) for run in _RUN.findall(data))
        names = set(self.prefix + name for data in line_chunks(self.path) for name in _NAME.findall(data))
        # A resume's redo lines stay; the durable points go with the names
        # recorded, so the names left are judged as copies never synced.
        redos = "".join(line + "\n" for data in line_chunks(self.path) for line in data.split("\n")
                        if _REDO.match(line))
        discard_recorded(names, list_path, self.prefix)
        temporary = layout.part_path(self.path)
        with open(temporary, "wb") as f:
            f.write(runs + redos + "".join(name_line(name, self.prefix) for name in sorted(names)))
            f.flush()
            os.fsync(f.fileno())
        host.replace(temporary, self.path)

    def fileno(self):
        """The descriptor this process writes the journal through, or None."""
        return self._fd

    def close(self):
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None

    def settle(self, say):
        """Once a run is done: the copies the journal ties to a run that no
        list in dst records are removed, then the journal.  Its names are
        the prefix's, which no other prefix's list can record: the
        prefix's own list is read for them, a part at a time."""
        self.close()
        if not self.began:
            return
        unrecorded = self.names()
        discard_recorded(unrecorded, layout.list_path(self.dst, self.prefix), self.prefix)
        # The journal names far fewer files than DST's folders hold: its
        # unrecorded names are looked up one by one, the folders never listed.
        for name in sorted(unrecorded):
            for path in layout.pair_paths(self.dst, name):
                if os.path.lexists(path):
                    os.unlink(path)
                    say("%s: removed, a copy of a stopped run's that no list records" % path)
        try:
            os.unlink(self.main_path)
        except OSError:
            pass


def known_runs(dst):
    """{pid: set of boot ids} of the runs that every journal in dst records."""
    runs = collections.defaultdict(set)
    try:
        entries = host.list_folder(dst)
    except OSError:
        return runs
    for entry in entries:
        prefix = layout.journal_prefix(entry)
        if prefix is not None:
            for pid, boot in Journal(dst, prefix).runs:
                runs[pid].add(boot)
    return runs
