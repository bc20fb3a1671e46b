"""The host's paths and names: how long a path and a name may be and how
the host counts them, a path made absolute, a folder listed, the nearest
folder that stands, the names and arguments that the host's byte paths
cannot carry, and the encoding of its names.

The Windows host's byte paths are in the ANSI code page: a name with a
character outside it is listed mangled ("?", or a "best fit" look-alike),
and the mangled name reaches no file, or another one.  Its command line
reaches sys.argv converted the same way.  Its byte calls take paths of
MAX_PATH, 260 characters with the NUL that ends one, counted on the path
made absolute; a listing asks for the folder's path + "\\*.*", so a folder
listed may have that many fewer."""
import errno
import os
import sys

from marlstone_copy.host.platform import WINDOWS

if WINDOWS:
    from marlstone_copy.host import win32

WINDOWS_PATH_MAX = 259
WINDOWS_LISTING_PATTERN = "\\*.*"


def path_max(folder):
    """The most bytes a path may have in the host's calls on the file
    system at folder, or None where the host cannot tell.  POSIX's
    PC_PATH_MAX counts the NUL that ends a path in C: a path of that many
    bytes is refused (ENAMETOOLONG), one byte less is taken."""
    if WINDOWS:
        return WINDOWS_PATH_MAX
    try:
        limit = os.pathconf(folder, "PC_PATH_MAX")
    except (OSError, ValueError, AttributeError):
        return None
    return limit - 1 if limit > 0 else None


def name_max(folder):
    """The longest name the file system at folder takes, or None where the
    host cannot tell."""
    try:
        return os.pathconf(folder, "PC_NAME_MAX")
    except (OSError, ValueError, AttributeError):
        return None


def listing_extra():
    """What the host's listing of a folder adds to the folder's path, in
    bytes, before the limit of path_max() applies."""
    return len(WINDOWS_LISTING_PATTERN) if WINDOWS else 0


def path_length(path):
    """The length of path as the host's limit counts it: POSIX the path as
    given; Windows the longer of that and the path made absolute."""
    if not WINDOWS:
        return len(path)
    return max(len(path), len(full_path(path)))


def full_path(path, links=False):
    """os.path.abspath(path), or os.path.realpath(path) where links are to
    be resolved; where the Windows host's call refuses a byte path that
    long (TypeError: its buffer holds 519), the path joined to the working
    folder."""
    try:
        return os.path.realpath(path) if links else os.path.abspath(path)
    except TypeError:
        here = os.getcwdu() if isinstance(path, unicode) else os.getcwd()
        return os.path.normpath(os.path.join(here, path))


def nearest_existing(path):
    """The folder (or file) at path, or the closest one above it that exists:
    where a folder that the run makes will be."""
    path = full_path(path)
    while not os.path.exists(path) and os.path.dirname(path) != path:
        path = os.path.dirname(path)
    return path


def make_folders(path):
    """Makes the folder at path and those above it, where missing; a folder
    that another run made meanwhile is no fault (a network file system's
    client that had not seen it yet answers the make with EPERM)."""
    missing = []
    while not os.path.isdir(path) and os.path.dirname(path) != path:
        missing.append(path)
        path = os.path.dirname(path)
    for folder in reversed(missing):
        try:
            os.mkdir(folder)
        except OSError:
            if not os.path.isdir(folder):
                raise


def list_folder(folder):
    """os.listdir(folder), with a byte path longer than the Windows host's
    listing takes refused as OSError (ENAMETOOLONG), as the others are,
    rather than the TypeError the host raises for it."""
    if WINDOWS and not isinstance(folder, unicode) and len(folder) > WINDOWS_PATH_MAX:
        raise OSError(errno.ENAMETOOLONG, os.strerror(errno.ENAMETOOLONG), folder)
    try:
        return os.listdir(folder)
    except TypeError:
        raise OSError(errno.ENAMETOOLONG, os.strerror(errno.ENAMETOOLONG), folder)


def name_on_disk(path):
    """path with its last part as the folder lists it: itself when listed,
    else the one entry that differs from it in case alone (a file system
    that finds names whatever their case), else path."""
    folder, name = os.path.split(path)
    try:
        entries = list_folder(folder or os.curdir)
    except OSError:
        return path
    if name in entries:
        return path
    same = sorted(e for e in entries if e.lower() == name.lower())
    return os.path.join(folder, same[0]) if same else path


# The names Windows keeps for its devices: a path that names one, in any
# case and with any extension, reaches the device, never a file.
WINDOWS_DEVICES = frozenset(["CON", "PRN", "AUX", "NUL"] + ["COM%d" % k for k in range(1, 10)] +
                            ["LPT%d" % k for k in range(1, 10)])


def device_name(name):
    """The device that a name of a file or folder reaches on this host
    instead of a file ("NUL" for "nul.txt" or "Nul "), or None: only
    Windows keeps names for its devices."""
    if not WINDOWS:
        return None
    base = name.split(".", 1)[0].rstrip(" ").upper()
    return base if base in WINDOWS_DEVICES else None


def path_device(path):
    """The device that a part of path names (device_name()), or None."""
    for part in path.replace("\\", "/").split("/"):
        found = device_name(part)
        if found:
            return found
    return None


def byte_paths_carry(text):
    """Whether the host's byte paths carry the unicode text unchanged."""
    encoding = sys.getfilesystemencoding() or "ascii"
    try:
        return text.encode(encoding).decode(encoding) == text
    except UnicodeError:
        return False


def code_page():
    """The name of the code page of the host's byte paths ("cp1252")."""
    if WINDOWS:
        return "cp%d" % win32.code_page()
    return sys.getfilesystemencoding() or "ascii"


def reachable_entries(folder):
    """(the entries of folder that byte paths reach, as list_folder() gives
    them; the names that they cannot reach, as unicode).  POSIX's byte paths
    are the names themselves: every entry is reached there."""
    entries = list_folder(folder)
    if not WINDOWS:
        return entries, []
    try:
        names = os.listdir(win32.as_unicode(folder))
    except (OSError, UnicodeError):
        return entries, []
    encoding = sys.getfilesystemencoding() or "mbcs"
    reached = set(n.encode(encoding) for n in names if byte_paths_carry(n))
    return [e for e in entries if e in reached], [n for n in names if not byte_paths_carry(n)]


def arguments_changed(argv):
    """[(an argument as typed, as unicode; as argv holds it)] for each of
    argv[1:] (sys.argv) that the Windows host's code page changed on its way
    there: the process's wide command line, split as the system splits it,
    its last len(argv) - 1 arguments against argv's.  [] elsewhere."""
    if not WINDOWS:
        return []
    typed = win32.typed_arguments()
    given = list(argv[1:])
    if typed is None or len(typed) < len(given):
        return []
    typed = typed[len(typed) - len(given):]
    return [(t, g) for t, g in zip(typed, given) if not byte_paths_carry(t)]


def name_encoding():
    """The encoding of the names that the host's calls on byte paths give
    and take: the ANSI code page on Windows; POSIX names are bytes, which
    are taken as UTF-8 where they must meet text."""
    if WINDOWS:
        return sys.getfilesystemencoding() or "mbcs"
    return "utf-8"


def path_separator():
    """The separator between the folders of a search path (PYTHONPATH)."""
    return os.pathsep
