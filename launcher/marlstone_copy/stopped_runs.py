"""What runs that were killed leave in the destination folders: the hidden
folders of temporaries and of the check's trial writes (layout.hidden_owner
names their owner) whose owner is no longer a live process.  A folder whose
owner lives belongs to a run still going (into the same folders, under
another prefix) and is never touched.  An owner is judged by its pid and
the machine's boot together: a pid that the journals in DST record only
for other boots is a run the machine's restart ended, whatever process
has that pid now."""
import os

from marlstone_copy import host_files, layout
from marlstone_copy.run_journal import known_runs


class Owners(object):
    """Whether the owner of a hidden name in dst still runs."""

    def __init__(self, dst):
        self.runs = known_runs(dst)
        self.boot = host_files.boot_id()

    def left_by_kill(self, entry):
        """Whether an entry of a destination folder is the temporaries of a
        run that no longer lives."""
        pid = layout.hidden_owner(entry)
        if pid is None or pid == os.getpid():
            return False
        boots = self.runs.get(pid)
        if boots and self.boot not in boots:
            return True
        return not host_files.process_lives(pid)


def leftovers(dst):
    """Paths of the temporaries that killed runs left under dst."""
    owners, found = Owners(dst), []
    for where in layout.written_folders(dst):
        try:
            entries = sorted(os.listdir(where))
        except OSError:
            continue
        found += [os.path.join(where, e) for e in entries if owners.left_by_kill(e)]
    return found


def remove(path):
    """Removes a leftover, folder or file, read-only copies in it too;
    never follows a link out of it."""
    if os.path.isdir(path) and not os.path.islink(path):
        host_files.remove_tree(path)
    else:
        host_files.remove_file(path)
