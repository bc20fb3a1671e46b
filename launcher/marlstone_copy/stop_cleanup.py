"""What a run that a signal stopped removes on its way out: the hidden
folders and trial writes of its own process (layout.hidden_owner names
their owner: its temporaries, a pass's, the job's, the check's probes) in
every folder where runs make them under the destination, and in the folder
nearest it that stands, where the check tries the writes of folders still
to be made.  The run journal and a resume's stage are the prefix's, not
the process's: the journal stays for the next resume to read, and the
stage is folded or removed by the resume itself."""
import os

from marlstone_copy import layout
from marlstone_copy.stopped_runs import remove


def _nearest_standing(path):
    where = os.path.dirname(os.path.abspath(path))
    while not os.path.isdir(where) and os.path.dirname(where) != where:
        where = os.path.dirname(where)
    return where


def own_hidden(dst):
    """Paths of this process's hidden folders and files under dst."""
    pid, found = os.getpid(), []
    for where in layout.written_folders(dst) + [_nearest_standing(dst)]:
        try:
            entries = sorted(os.listdir(where))
        except OSError:
            continue
        found += [os.path.join(where, e) for e in entries if layout.hidden_owner(e) == pid]
    return found


def remove_own_hidden(dst):
    """Removes them; one that cannot be removed is left (the next resume
    finds it a stopped run's)."""
    for path in own_hidden(dst):
        try:
            remove(path)
        except OSError:
            pass
