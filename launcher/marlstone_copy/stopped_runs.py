"""What runs that were killed leave in the destination folders: the hidden
folders `.marlstone-<pid>-<n>` of temporaries (in the destination root, the
pair folders and the split-list folders), and `.marlstone-check-<pid>` of
the check's trial writes, whose owner is no longer a live process.  A
folder whose owner lives belongs to a run still going (into the same
folders, under another prefix) and is never touched."""
import errno
import os
import re
import shutil

HIDDEN = re.compile(r"\.marlstone-(?:(\d+)-\d+|check-(\d+))\Z")
FOLDERS = ("Annotations", "JPEGImages")
SPLIT_FOLDERS = ("Main", "Layout", "Segmentation")
WRITTEN_FOLDERS = ("",) + FOLDERS + tuple(os.path.join("ImageSets", f) for f in SPLIT_FOLDERS)


def process_lives(pid):
    """Whether a process with this pid exists (one we may not signal counts)."""
    if pid == os.getpid():
        return True
    if os.name == "nt":     # where os.kill(pid, 0) would end the process
        from marlstone_copy.windows_files import process_lives as windows_process_lives
        return windows_process_lives(pid)
    try:
        os.kill(pid, 0)
    except OSError as e:
        return e.errno == errno.EPERM
    except OverflowError:
        return False
    return True


def is_hidden(entry):
    return entry.startswith(".marlstone-")


def left_by_kill(entry):
    """Whether an entry of a destination folder is the temporaries of a run
    that no longer lives (a name of the hidden form whose pid is dead)."""
    m = HIDDEN.match(entry)
    return m is not None and not process_lives(int(m.group(1) or m.group(2)))


def leftovers(dst):
    """Paths of the temporaries that killed runs left under dst."""
    found = []
    for folder in WRITTEN_FOLDERS:
        where = os.path.join(dst, folder)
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
