"""The host's file-system and process calls that differ by platform, each
with its one branch here: locks, links, moves that refuse or replace a
name, the removal of the run's own read-only files, free space, name,
path and file-size limits (and how the host counts a path and lists a
folder), the names and arguments that the host's byte paths cannot carry,
the encoding of its names, the widest process number, whether two paths
are one file, whether a process lives, and the signals by which a process
is stopped.
No other file of the launcher asks which platform it runs on.

Where the host's os module has no call for a job, Windows is reached through
ctypes (MoveFileExW, CreateHardLinkW, GetDiskFreeSpaceExW, OpenProcess,
GetCommandLineW).
Each Windows call that fails raises as the host's own calls raise there:
WindowsError with the Windows error, its errno and the path."""
import errno
import hashlib
import os
import shutil
import stat
import sys
import time

WINDOWS = os.name == "nt"
if WINDOWS:
    import msvcrt
    fcntl = resource = None
else:
    import fcntl
    try:
        import resource
    except ImportError:
        resource = None


class Busy(Exception):
    """Another process holds the lock."""


# --- locks ------------------------------------------------------------------
#
# An exclusive advisory lock that never blocks the job's own writes: flock on
# POSIX (not fcntl record locks, which a process loses when it closes any
# descriptor of the file, as the job does with its own); on Windows
# msvcrt.locking of one byte far beyond any file's end, as database engines
# lock there.  Its C runtime keeps the file position in a 32-bit signed
# integer, which bounds the byte.
WINDOWS_LOCK_BYTE = 0x7FFFFFFE
# Whether a file that a lock holds open can be replaced by another under its
# name: Windows refuses it.
REPLACES_HELD_FILES = not WINDOWS
LOCK_OPEN_FLAGS = os.O_WRONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0)
_WAIT_STEP = 0.05


def lock(fd):
    """Takes the lock on fd without waiting; raises Busy when it is held."""
    if WINDOWS:
        os.lseek(fd, WINDOWS_LOCK_BYTE, os.SEEK_SET)
        try:
            msvcrt.locking(fd, msvcrt.LK_NBLCK, 1)
        except IOError as e:
            # On an open descriptor and a byte in range, LockFile fails for
            # a lock that another holds alone; its C runtime says EACCES,
            # some (wine's) leave errno as it was.
            if e.errno in (errno.EBADF, errno.EINVAL):
                raise
            raise Busy()
        return
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except (IOError, OSError) as e:
        if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN, errno.EACCES, errno.EDEADLK):
            raise Busy()
        raise


def open_and_lock(path, flags=LOCK_OPEN_FLAGS, mode=0o666):
    """A descriptor on path holding its lock; raises Busy, or OSError where
    path cannot be opened.  Closing the descriptor lets the lock go."""
    fd = os.open(path, flags, mode)
    try:
        lock(fd)
    except BaseException:
        os.close(fd)
        raise
    return fd


class FolderLock(object):
    """An exclusive lock on a folder, waited for, held while the block runs:
    every run that writes there takes it.  POSIX: flock on the folder.
    Windows, which opens no folder through os.open: a named mutex of the
    folder's path, which the system gives up when its holder ends, so that
    nothing is left in the folder."""

    def __init__(self, folder):
        self.folder = folder
        self.fd = self.mutex = None

    def __enter__(self):
        if WINDOWS:
            self.mutex = _windows_take_mutex(_mutex_name(self.folder))
            return self
        while True:
            try:
                self.fd = open_and_lock(self.folder, os.O_RDONLY)
                return self
            except Busy:
                time.sleep(_WAIT_STEP)

    def __exit__(self, *exc):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        if self.mutex is not None:
            _windows_give_mutex(self.mutex)
            self.mutex = None


def _mutex_name(folder):
    """A mutex name for the folder: the same for every spelling of its path
    that the host takes for the same folder, and free of the backslashes
    that a name may not hold."""
    key = os.path.normcase(os.path.abspath(folder))
    return "marlstone-folder-" + hashlib.sha1(_as_unicode(key).encode("utf-8")).hexdigest()


# --- links and moves --------------------------------------------------------

def link_folder(target, link):
    """Makes link lead to the folder target; False where the host cannot
    link a folder (Windows: a symbolic link needs a privilege users seldom
    hold), and nothing is made."""
    if not hasattr(os, "symlink"):
        return False
    os.symlink(target, link)
    return True


def link_file(target, link):
    """Makes link a name of the file target: a symbolic link where the host
    has them, else a hard link (which keeps to one volume)."""
    if hasattr(os, "symlink"):
        os.symlink(target, link)
    elif WINDOWS:
        _windows_hard_link(target, link)
    else:
        raise OSError(errno.ENOSYS, "this host's os module makes no links", link)


def makes_links():
    """Whether link_file() can make a link on this host at all."""
    return hasattr(os, "symlink") or WINDOWS


def links_need_one_volume():
    """Whether link_file() keeps to the volume of its target."""
    return not hasattr(os, "symlink")


def move_refusing(source, target):
    """Moves source to target in one step; a target that stands is refused
    with errno EEXIST, never replaced."""
    if WINDOWS:
        _windows_move(source, target, replace=False)
        return
    # POSIX rename replaces: a hard link refuses a name that stands, and the
    # old name then goes.
    os.link(source, target)
    os.unlink(source)


def replace(source, target):
    """Renames source to target, replacing a target that stands in the same
    step: the name holds the old file or the new one at every moment."""
    if not WINDOWS:
        os.rename(source, target)
        return
    # Windows refuses to replace a read-only file: the old one is made
    # writable first (its bytes stay whole under the name meanwhile); the
    # new one has the old one's bits from its temporary.
    if os.path.exists(target) and not os.access(target, os.W_OK):
        os.chmod(target, stat.S_IREAD | stat.S_IWRITE)
    _windows_move(source, target, replace=True)


# --- removing the run's own files -------------------------------------------
#
# A copy has its source's permission bits, and Windows refuses to remove a
# read-only file (EACCES) where POSIX asks only the folder.  A file of the
# run's own (a copy, a temporary, a probe) is made writable and removed
# again; a file with another name is not: a hard link shares the attribute
# with the user's file it names, whose attribute stays as it is.

def remove_file(path):
    """Removes a file of the run's own, a read-only one too."""
    try:
        os.unlink(path)
    except OSError as e:
        if not (WINDOWS and e.errno == errno.EACCES and _read_only_alone(path)):
            raise
        os.chmod(path, stat.S_IREAD | stat.S_IWRITE)
        os.unlink(path)


def remove_tree(folder, ignore_errors=False):
    """shutil.rmtree of a folder of the run's own, its files removed by
    remove_file()."""
    def again(call, path, exc_info):
        if call in (os.remove, os.unlink):
            try:
                remove_file(path)
                return
            except OSError:
                pass
        if not ignore_errors:
            raise exc_info[0], exc_info[1], exc_info[2]
    shutil.rmtree(folder, onerror=again)


def _read_only_alone(path):
    """Whether the file at path is read-only and has no other name (the
    Windows host counts a file's names only on an open descriptor)."""
    if os.access(path, os.W_OK):
        return False
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_BINARY", 0))
    except OSError:
        return False
    try:
        return os.fstat(fd).st_nlink == 1
    finally:
        os.close(fd)


# --- limits and room --------------------------------------------------------

class Volume(object):
    """What the host tells of the volume under a folder: its block size,
    the bytes free to this user, and its inodes (files 0 where the file
    system does not count them, or the host cannot tell).  Raises OSError,
    or AttributeError where the host tells nothing of volumes."""

    def __init__(self, where):
        if hasattr(os, "statvfs"):
            vfs = os.statvfs(where)
            self.block = vfs.f_frsize or vfs.f_bsize or 1
            self.free = vfs.f_bavail * vfs.f_frsize
            self.files, self.favail = vfs.f_files, vfs.f_favail
        elif WINDOWS:
            block, self.free = _windows_free_space(where)
            self.block = block or 1
            self.files = self.favail = 0
        else:
            raise AttributeError("statvfs")


def name_max(folder):
    """The longest name the file system at folder takes, or None where the
    host cannot tell."""
    try:
        return os.pathconf(folder, "PC_NAME_MAX")
    except (OSError, ValueError, AttributeError):
        return None


# Windows' limit on the paths of its byte calls, which the host's os module
# and C runtime make (the launcher's and the job's paths are byte strings):
# MAX_PATH, 260 characters with the NUL that ends one, counted on the path
# made absolute.  A listing asks for the folder's path + "\\*.*", so a
# folder listed may have that many fewer.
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


def list_folder(folder):
    """os.listdir(folder), with a byte path longer than the Windows host's
    listing takes refused as OSError (ENAMETOOLONG), as the others are,
    rather than the TypeError the host raises for it."""
    if WINDOWS and not isinstance(folder, unicode) and len(folder) > WINDOWS_PATH_MAX:
        raise OSError(errno.ENAMETOOLONG, os.strerror(errno.ENAMETOOLONG), folder)
    return os.listdir(folder)


# --- names outside the code page --------------------------------------------
#
# The Windows host's byte paths are in the ANSI code page: a name with a
# character outside it is listed mangled ("?", or a "best fit" look-alike),
# and the mangled name reaches no file, or another one.  Its command line
# reaches sys.argv converted the same way.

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
        return "cp%d" % _kernel32("GetACP", ())()
    return sys.getfilesystemencoding() or "ascii"


def reachable_entries(folder):
    """(the entries of folder that byte paths reach, as list_folder() gives
    them; the names that they cannot reach, as unicode).  POSIX's byte paths
    are the names themselves: every entry is reached there."""
    entries = list_folder(folder)
    if not WINDOWS:
        return entries, []
    try:
        names = os.listdir(_as_unicode(folder))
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
    import ctypes
    line = _kernel32("GetCommandLineW", (), ctypes.c_wchar_p)()
    split = ctypes.WinDLL("shell32", use_last_error=True).CommandLineToArgvW
    split.argtypes = (ctypes.c_wchar_p, ctypes.POINTER(ctypes.c_int))
    split.restype = ctypes.POINTER(ctypes.c_wchar_p)
    count = ctypes.c_int()
    words = split(line, ctypes.byref(count))
    if not words:
        return []
    try:
        typed = [words[k] for k in range(count.value)]
    finally:
        _kernel32("LocalFree", (ctypes.c_void_p,), ctypes.c_void_p)(words)
    given = list(argv[1:])
    if len(typed) < len(given):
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


def widest_pid():
    """The most digits a process number can have on this host: Linux tells
    its largest (/proc/sys/kernel/pid_max, which no pid reaches); elsewhere
    a pid is at most a 32-bit number (Windows: a DWORD; under wine the
    path would reach the Linux file, whose limit is not wine's)."""
    if WINDOWS:
        return len(str(2 ** 32 - 1))
    try:
        with open("/proc/sys/kernel/pid_max", "rb") as f:
            return len(str(int(f.read()) - 1))
    except (IOError, OSError, ValueError):
        return len(str(2 ** 32 - 1))


def same_file(a, b):
    """Whether a and b are one file by the host's own identity of files
    (device and inode), False where either is missing or the host gives
    files no identity (Windows: os.stat gives no inode there)."""
    if WINDOWS:
        return False
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def file_size_limit():
    """The largest file this process may write (ulimit -f), or None for no
    limit or a host that cannot tell."""
    if resource is None:
        return None
    limit = resource.getrlimit(resource.RLIMIT_FSIZE)[0]
    if limit == resource.RLIM_INFINITY or limit < 0:
        return None
    return limit


def folder_blocks(st):
    """The bytes an lstat() result says its file takes on disk, 0 where the
    host has no blocks to tell."""
    return getattr(st, "st_blocks", 0) * 512


# --- processes --------------------------------------------------------------

def usable_cpus():
    """The CPUs this process may run on: on Linux those of its affinity
    (taskset, a container's cpuset), which the count of the machine's
    CPUs overstates; elsewhere the machine's."""
    try:
        with open("/proc/self/status", "rb") as f:
            for line in f:
                if line.startswith("Cpus_allowed_list:"):
                    return _count_cpu_list(line.split(":", 1)[1].strip())
    except (IOError, OSError, ValueError):
        pass
    try:
        import multiprocessing
        return multiprocessing.cpu_count()
    except (ImportError, NotImplementedError):
        return 1


def _count_cpu_list(text):
    """The CPUs of a list such as "0-3,8,10-11"."""
    count = 0
    for part in text.split(","):
        first, _, last = part.partition("-")
        count += int(last or first) - int(first) + 1
    return count


def process_lives(pid):
    """Whether a process with this pid exists and has not ended: one we may
    not signal or open counts, one that ended but is not reaped yet (a
    zombie) does not."""
    if pid == os.getpid():
        return True
    if WINDOWS:     # where os.kill(pid, 0) would end the process
        return _windows_process_lives(pid)
    try:
        os.kill(pid, 0)
    except OSError as e:
        if e.errno != errno.EPERM:
            return False
    except OverflowError:
        return False
    return not _is_zombie(pid)


def parent_lives(pid):
    """Whether pid, the process that started this one, still runs: where a
    process that ends hands its children on at once (POSIX), whether it is
    still this one's parent, one cheap call asked before every pair;
    elsewhere process_lives()."""
    if WINDOWS:
        return process_lives(pid)
    return os.getppid() == pid


def _is_zombie(pid):
    """Where the host shows processes in /proc (Linux): whether the process
    has ended and waits to be reaped; elsewhere False."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat_line = f.read()
    except (IOError, OSError):
        return False
    # pid (comm) state ...: comm may hold anything, the state follows its
    # last closing parenthesis.
    return stat_line[stat_line.rfind(")") + 2:][:1] in ("Z", "X")


def boot_id():
    """What tells this boot of the machine from the ones before it: Linux's
    boot id; elsewhere the time the system started, to the minute."""
    try:
        with open("/proc/sys/kernel/random/boot_id", "rb") as f:
            return f.read().strip()
    except (IOError, OSError):
        pass
    started = time.time() - _uptime()
    return "started-%d" % int(round(started / 60.0))


def _uptime():
    if WINDOWS:
        import ctypes
        return _kernel32("GetTickCount64", (), ctypes.c_uint64)() / 1000.0
    try:
        with open("/proc/uptime", "rb") as f:
            return float(f.read().split()[0])
    except (IOError, OSError, ValueError, IndexError):
        return 0.0


# --- signals ----------------------------------------------------------------

def stop_signal_names():
    """The signals by which a user or the system stops a process on this
    host, by name, lowest number first.  POSIX: SIGHUP (a closed terminal),
    SIGINT (Ctrl-C) and SIGTERM (kill, timeout).  Windows: the two that its
    console raises, SIGINT (Ctrl-C) and SIGBREAK (Ctrl-Break); nothing there
    sends SIGTERM (TerminateProcess ends a process with no signal), and its
    C runtime maps no other console event to a signal."""
    if WINDOWS:
        return ("SIGINT", "SIGBREAK")
    return ("SIGHUP", "SIGINT", "SIGTERM")


# --- durability -------------------------------------------------------------

def make_durable(folders, files):
    """Puts what was written under folders, and the files named, on disk
    before it returns: on Linux one syncfs of each file system that holds
    one of the folders; where the host has no syncfs, an fsync of every
    file and folder given (Windows: of every file, its folders being the
    file system's own to keep)."""
    syncfs = _syncfs()
    if syncfs is not None:
        devices = set()
        for folder in folders:
            try:
                st = os.stat(folder)
            except OSError:
                continue
            if st.st_dev not in devices:
                devices.add(st.st_dev)
                _call_on(folder, os.O_RDONLY, syncfs)
        return
    for path in files:
        _call_on(path, os.O_RDWR | getattr(os, "O_BINARY", 0), os.fsync)
    if not WINDOWS:
        for folder in folders:
            _call_on(folder, os.O_RDONLY, os.fsync)


def sync_folder(folder):
    """Puts the folder's own entries (a file made or removed in it) on disk;
    Windows keeps its folders' entries itself."""
    if not WINDOWS:
        _call_on(folder, os.O_RDONLY, os.fsync)


def _call_on(path, flags, call):
    try:
        fd = os.open(path, flags)
    except OSError as e:
        if e.errno == errno.ENOENT:
            return      # nothing of it to keep
        raise
    try:
        call(fd)
    finally:
        os.close(fd)


_libc_syncfs = []


def _syncfs():
    """libc's syncfs as a call on a descriptor that raises OSError, or None
    where the host has none."""
    if WINDOWS:
        return None
    if not _libc_syncfs:
        try:
            import ctypes
            # The interpreter's own symbols hold the C library's.
            call = ctypes.CDLL(None, use_errno=True).syncfs
            call.argtypes = (ctypes.c_int,)
        except (ImportError, OSError, AttributeError):
            call = None
        _libc_syncfs.append(call)
    call = _libc_syncfs[0]
    if call is None:
        return None

    def syncfs(fd):
        if call(fd) != 0:
            import ctypes
            code = ctypes.get_errno()
            raise OSError(code, os.strerror(code))
    return syncfs


# --- Windows, through ctypes ------------------------------------------------

MOVEFILE_REPLACE_EXISTING = 0x1
MOVEFILE_WRITE_THROUGH = 0x8
# What OpenProcess is asked for, and what it says of a process that exists
# but is not ours to open; GetExitCodeProcess's code of one still running.
PROCESS_QUERY_LIMITED_INFORMATION = 0x1000
ERROR_ACCESS_DENIED = 5
STILL_ACTIVE = 259


def _as_unicode(path):
    if isinstance(path, unicode):
        return path
    return path.decode(sys.getfilesystemencoding() or "mbcs")


def truncate(fd, size=0):
    """Cuts the file open on fd to size bytes: os.ftruncate, which the
    Windows host's os module lacks (there SetEndOfFile on the file's
    handle)."""
    if not WINDOWS:
        os.ftruncate(fd, size)
        return
    import ctypes
    import msvcrt
    handle = msvcrt.get_osfhandle(fd)
    seek = _kernel32("SetFilePointerEx", (ctypes.c_void_p, ctypes.c_longlong, ctypes.c_void_p, ctypes.c_ulong))
    cut = _kernel32("SetEndOfFile", (ctypes.c_void_p,))
    if not seek(handle, size, None, 0) or not cut(handle):
        _raise_last_error(None)


def _kernel32(name, argtypes, restype=None):
    import ctypes
    call = getattr(ctypes.WinDLL("kernel32", use_last_error=True), name)
    call.argtypes = argtypes
    call.restype = restype or ctypes.c_int
    return call


def _raise_last_error(path):
    import ctypes
    code = ctypes.get_last_error()
    # The system's message as the host's own calls give it: without the
    # dots and white space it ends in.
    raise WindowsError(code, ctypes.FormatError(code).rstrip(". \r\n"), path)  # noqa: F821 (Windows only)


def _windows_move(source, target, replace):
    """MoveFileExW, written through; a target that stands is replaced when
    replace is true, else refused (errno EEXIST)."""
    import ctypes
    move = _kernel32("MoveFileExW", (ctypes.c_wchar_p, ctypes.c_wchar_p, ctypes.c_uint32))
    flags = MOVEFILE_WRITE_THROUGH | (MOVEFILE_REPLACE_EXISTING if replace else 0)
    if not move(_as_unicode(source), _as_unicode(target), flags):
        _raise_last_error(target)


def _windows_hard_link(target, link):
    import ctypes
    create = _kernel32("CreateHardLinkW", (ctypes.c_wchar_p, ctypes.c_wchar_p, ctypes.c_void_p))
    if not create(_as_unicode(link), _as_unicode(target), None):
        _raise_last_error(link)


def _windows_free_space(path):
    """(the volume's allocation unit, the bytes free to this user) for the
    volume that holds the folder at path."""
    import ctypes
    c_ulong_p, c_ulonglong_p = ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulonglong)
    volume_of = _kernel32("GetVolumePathNameW", (ctypes.c_wchar_p, ctypes.c_wchar_p, ctypes.c_uint32))
    units = _kernel32("GetDiskFreeSpaceW", (ctypes.c_wchar_p,) + (c_ulong_p,) * 4)
    free = _kernel32("GetDiskFreeSpaceExW", (ctypes.c_wchar_p,) + (c_ulonglong_p,) * 3)
    root = ctypes.create_unicode_buffer(1024)
    if not volume_of(_as_unicode(path), root, len(root)):
        _raise_last_error(path)
    sectors, sector_bytes, free_units, all_units = (ctypes.c_ulong() for _ in range(4))
    if not units(root.value, ctypes.byref(sectors), ctypes.byref(sector_bytes), ctypes.byref(free_units),
                 ctypes.byref(all_units)):
        _raise_last_error(root.value)
    available = ctypes.c_ulonglong()
    if not free(_as_unicode(path), ctypes.byref(available), None, None):
        _raise_last_error(path)
    return sectors.value * sector_bytes.value, available.value


WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT = 0, 0x80, 0x102


def _windows_take_mutex(name):
    """Waits for and takes the named mutex; returns its handle.  The wait
    is cut in short slices, so that an interrupt reaches the run meanwhile.
    A mutex given up by a holder that ended counts as taken."""
    import ctypes
    create = _kernel32("CreateMutexW", (ctypes.c_void_p, ctypes.c_int, ctypes.c_wchar_p), ctypes.c_void_p)
    wait = _kernel32("WaitForSingleObject", (ctypes.c_void_p, ctypes.c_uint32), ctypes.c_uint32)
    handle = create(None, False, name)
    if not handle:
        _raise_last_error(name)
    try:
        while True:
            got = wait(handle, int(_WAIT_STEP * 1000))
            if got in (WAIT_OBJECT_0, WAIT_ABANDONED):
                return handle
            if got != WAIT_TIMEOUT:
                _raise_last_error(name)
    except BaseException:
        _kernel32("CloseHandle", (ctypes.c_void_p,))(handle)
        raise


def _windows_give_mutex(handle):
    import ctypes
    _kernel32("ReleaseMutex", (ctypes.c_void_p,))(handle)
    _kernel32("CloseHandle", (ctypes.c_void_p,))(handle)


def _windows_process_lives(pid):
    import ctypes
    if pid >= 1 << 32:
        return False
    open_process = _kernel32("OpenProcess", (ctypes.c_uint32, ctypes.c_int, ctypes.c_uint32), ctypes.c_void_p)
    exit_code = _kernel32("GetExitCodeProcess", (ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32)))
    close = _kernel32("CloseHandle", (ctypes.c_void_p,))
    handle = open_process(PROCESS_QUERY_LIMITED_INFORMATION, False, pid)
    if not handle:
        return ctypes.get_last_error() == ERROR_ACCESS_DENIED
    try:
        code = ctypes.c_uint32()
        # A process whose state cannot be read counts as living, as on POSIX.
        return not exit_code(handle, ctypes.byref(code)) or code.value == STILL_ACTIVE
    finally:
        close(handle)
