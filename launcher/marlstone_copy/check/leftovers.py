"""What runs left in the destination folders: the hidden folders of
temporaries and of the check's trial writes (layout.hidden_owner names
their owner) whose owner is no longer a live process, and those of this
process (a run that a signal stopped removes its own on its way out).  A
folder whose owner lives belongs to a run still going (into the same
folders, under another prefix) and is never touched.  An owner is judged by
its pid and the machine's boot together: a pid that the journals in DST
record only for other boots is a run the machine's restart ended, whatever
process has that pid now.  The run journal and a resume's stage are the
prefix's, not a process's: the journal stays for the next resume to read,
and the stage is folded or removed by the resume itself."""
import os

from marlstone_copy import host
from marlstone_copy.formats import layout
from marlstone_copy.formats.journal import known_runs


class Owners(object):
    """Whether the owner of a hidden name in dst still runs."""

    def __init__(self, dst):
        self.runs = known_runs(dst)
        self.boot = host.boot_id()

    def left_by_kill(self, entry):
        """Whether an entry of a destination folder is the temporaries of a
        run that no longer lives."""
        pid = layout.hidden_owner(entry)
        if pid is None or pid == os.getpid():
            return False
        boots = self.runs.get(pid)
        if boots and self.boot not in boots:
            return True
        return not host.process_lives(pid)


def _entries(where):
    try:
        return sorted(host.list_folder(where))
    except OSError:
        return []


def leftovers(dst):
    """Paths of the temporaries that killed runs left under dst."""
    owners, found = Owners(dst), []
    for where in layout.written_folders(dst):
        found += [os.path.join(where, e) for e in _entries(where) if owners.left_by_kill(e)]
    return found


def own_hidden(dst):
    """Paths of this process's hidden folders and files under dst, and in
    the folder nearest it that stands, where the check tries the writes of
    folders still to be made."""
    pid, found = os.getpid(), []
    for where in layout.written_folders(dst) + [host.nearest_existing(os.path.dirname(host.full_path(dst)))]:
        found += [os.path.join(where, e) for e in _entries(where) if layout.hidden_owner(e) == pid]
    return found


def remove(path):
    """Removes a leftover, folder or file, read-only copies in it too;
    never follows a link out of it."""
    if os.path.isdir(path) and not os.path.islink(path):
        host.remove_tree(path)
    else:
        host.remove_file(path)


def remove_own_hidden(dst):
    """Removes this process's own hidden folders under dst; one that cannot
    be removed is left (the next resume finds it a stopped run's)."""
    for path in own_hidden(dst):
        try:
            remove(path)
        except OSError:
            pass
