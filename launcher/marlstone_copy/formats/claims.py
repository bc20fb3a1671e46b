"""Claims: a name that must not exist, made by one of the runs that race
for it, on one machine or many, through a file system that no lock spans
(a network file system keeps locks per client, or not at all): making a
name that must not exist is the one act that such a file system makes
atomic for all its clients.  A claim file holds its holder, one line:

    <host> <pid> <boot id>

written before the claim's name is made (a file of the holder's own,
hard-linked to the claim's name, so that the name never stands without its
holder), or, where the file system has no hard links, by an exclusive
create and a write (a claim read empty then is one still being made).  A
claim is let go by its holder alone, and taken over from a holder known to
be gone by moving it aside first, so that of two runs taking over at once
one takes it and the other finds it taken."""
import errno
import os
import uuid

from marlstone_copy import host
from marlstone_copy.formats import layout


class Holder(object):
    """Who holds a claim: the machine's name, the process, and the boot."""

    def __init__(self, machine, pid, boot):
        self.machine, self.pid, self.boot = machine, pid, boot

    @classmethod
    def this_process(cls):
        return cls(host.host_name(), os.getpid(), host.boot_id())

    def line(self):
        return "%s %d %s\n" % (self.machine, self.pid, self.boot)

    @classmethod
    def parse(cls, text):
        """The holder a claim's text names, or None (a claim being made)."""
        parts = text.split()
        if len(parts) != 3 or not parts[1].isdigit():
            return None
        return cls(parts[0], int(parts[1]), parts[2])

    def __eq__(self, other):
        return isinstance(other, Holder) and (self.machine, self.pid, self.boot) == \
            (other.machine, other.pid, other.boot)

    def __ne__(self, other):
        return not self == other

    def on_this_machine(self):
        return self.machine == host.host_name()

    def gone(self):
        """Whether the holder is known to have ended: it ran on this machine
        and its process no longer lives, or did so in a boot before this
        one.  A holder on another machine is never known so."""
        if not self.on_this_machine():
            return False
        return self.boot != host.boot_id() or not host.process_lives(self.pid)


def _own_file(path, holder):
    """A file of this process's own beside path, holding holder's line,
    on disk."""
    mine = "%s%s.%s" % (path, layout.PART, uuid.uuid4().hex)
    fd = os.open(mine, host.open_flags(os.O_WRONLY | os.O_CREAT | os.O_EXCL), 0o644)
    try:
        os.write(fd, holder.line())
        os.fsync(fd)
    finally:
        os.close(fd)
    return mine


def _taken(error):
    """Whether a failed make of a name says the name stands: a network file
    system's client that had not seen it yet gives the server's EPERM."""
    return error.errno in (errno.EEXIST, errno.EPERM, errno.EACCES)


def make(path, holder=None):
    """Makes the claim at path for holder (this process by default); True
    where this run has it now, False where it stands already."""
    holder = holder or Holder.this_process()
    mine = _own_file(path, holder)
    try:
        try:
            host.hard_link(mine, path)
            return True
        except OSError as e:
            if os.path.lexists(path):
                if _taken(e):
                    return False
                raise
            if e.errno not in NO_HARD_LINKS:
                raise
        return _create(path, holder)
    finally:
        os.unlink(mine)


# What a file system without hard links (FAT) answers a link with; on
# Windows its ERROR_INVALID_FUNCTION reads as EINVAL.
NO_HARD_LINKS = frozenset(getattr(errno, n) for n in ("EPERM", "EOPNOTSUPP", "ENOTSUP", "EMLINK", "ENOSYS", "EINVAL")
                          if hasattr(errno, n))


def _create(path, holder):
    """The claim made by an exclusive create, then its line."""
    try:
        fd = os.open(path, host.open_flags(os.O_WRONLY | os.O_CREAT | os.O_EXCL), 0o644)
    except OSError as e:
        if _taken(e) and os.path.lexists(path):
            return False
        raise
    try:
        os.write(fd, holder.line())
        os.fsync(fd)
    finally:
        os.close(fd)
    return True


def holder_of(path):
    """(whether the claim at path stands, the Holder it names or None where
    it is being made)."""
    try:
        with open(path, "rb") as f:
            text = f.read()
    except EnvironmentError as e:
        if e.errno == errno.ENOENT:
            return False, None
        raise
    return True, Holder.parse(text)


def let_go(path, holder=None):
    """Removes the claim at path where holder (this process by default)
    holds it; True where it did."""
    holder = holder or Holder.this_process()
    stands, held_by = holder_of(path)
    if not stands or held_by != holder:
        return False
    host.remove_file(path)
    return True


def take_over(path, was, holder=None):
    """Takes the claim at path from was, its holder known to be gone: the
    claim is moved aside, and taken only where it still named was; True
    where this run has it now, False where another took it first."""
    aside = "%s%s.%s" % (path, layout.PART, uuid.uuid4().hex)
    try:
        os.rename(path, aside)
    except OSError as e:
        if e.errno == errno.ENOENT:
            return make(path, holder)       # gone meanwhile: made anew, if still free
        raise
    _, moved = holder_of(aside)
    if moved != was:
        # A claim made anew after was's: given back, as it stood.
        try:
            host.hard_link(aside, path)
        except OSError:
            pass
        host.remove_file(aside)
        return False
    host.remove_file(aside)
    return make(path, holder)
