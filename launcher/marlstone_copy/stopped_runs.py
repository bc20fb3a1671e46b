"""What runs that were killed leave in the destination folders: the hidden
folders of temporaries and of the check's trial writes (layout.hidden_owner
names their owner) whose owner is no longer a live process.  A folder whose
owner lives belongs to a run still going (into the same folders, under
another prefix) and is never touched."""
import os
import shutil

from marlstone_copy import host_files, layout


def left_by_kill(entry):
    """Whether an entry of a destination folder is the temporaries of a run
    that no longer lives."""
    pid = layout.hidden_owner(entry)
    return pid is not None and not host_files.process_lives(pid)


def leftovers(dst):
    """Paths of the temporaries that killed runs left under dst."""
    found = []
    for where in layout.written_folders(dst):
        try:
            entries = sorted(os.listdir(where))
        except OSError:
            continue
        found += [os.path.join(where, e) for e in entries if left_by_kill(e)]
    return found


def remove(path):
    """Removes a leftover, folder or file; never follows a link out of it."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    else:
        os.unlink(path)
