"""What runs that were killed leave in the destination folders: the hidden
folders `.marlstone-<pid>-<n>` of temporaries (in the destination root, the
pair folders and the split-list folders), and `.marlstone-check-<pid>` of
the check's trial writes, whose owner is no longer a live process.  A folder whose owner lives belongs to a run still going (into
the same folders, under another prefix) and is never touched."""
import errno
import os
import re
import shutil

HIDDEN = re.compile(r"\.marlstone-(?:(\d+)-\d+|check-(\d+))\Z")
FOLDERS = ("Annotations", "JPEGImages")
SPLIT_FOLDERS = ("Main", "Layout", "Segmentation")
WRITTEN_FOLDERS = ("",) + FOLDERS + tuple(os.path.join("ImageSets", f) for f in SPLIT_FOLDERS)


# Windows: what OpenProcess is asked for, and what it says of a process
# that exists but is not ours to open; GetExitCodeProcess's code of one
# still running.
PROCESS_QUERY_LIMITED_INFORMATION = 0x1000
ERROR_ACCESS_DENIED = 5
STILL_ACTIVE = 259


def _windows_process_lives(pid):
    """process_lives() on Windows, where os.kill(pid, 0) would end the
    process (TerminateProcess with exit code 0) instead of asking."""
    import ctypes
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.OpenProcess.argtypes = (ctypes.c_uint32, ctypes.c_int, ctypes.c_uint32)
    kernel32.OpenProcess.restype = ctypes.c_void_p
    kernel32.GetExitCodeProcess.argtypes = (ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32))
    kernel32.CloseHandle.argtypes = (ctypes.c_void_p,)
    if pid >= 1 << 32:
        return False
    handle = kernel32.OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, False, pid)
    if not handle:
        return ctypes.get_last_error() == ERROR_ACCESS_DENIED
    try:
        code = ctypes.c_uint32()
        # A process whose state cannot be read counts as living, as on POSIX.
        return not kernel32.GetExitCodeProcess(handle, ctypes.byref(code)) or code.value == STILL_ACTIVE
    finally:
        kernel32.CloseHandle(handle)


def process_lives(pid):
    """Whether a process with this pid exists (one we may not signal counts)."""
    if pid == os.getpid():
        return True
    if os.name == "nt":
        return _windows_process_lives(pid)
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
