"""The Windows half's calls that the host's os module lacks, through
ctypes (MoveFileExW, CreateHardLinkW, GetDiskFreeSpaceExW, named mutexes,
OpenProcess, GetCommandLineW, SetEndOfFile).  Each call that fails raises
as the host's own calls raise there: WindowsError with the Windows error,
its errno and the path.  Imported only where WINDOWS holds."""
import sys

MOVEFILE_REPLACE_EXISTING = 0x1
MOVEFILE_WRITE_THROUGH = 0x8
# What OpenProcess is asked for, and what it says of a process that exists
# but is not ours to open; GetExitCodeProcess's code of one still running.
PROCESS_QUERY_LIMITED_INFORMATION = 0x1000
ERROR_ACCESS_DENIED = 5
STILL_ACTIVE = 259
WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT = 0, 0x80, 0x102


def as_unicode(path):
    if isinstance(path, unicode):
        return path
    return path.decode(sys.getfilesystemencoding() or "mbcs")


def kernel32(name, argtypes, restype=None):
    import ctypes
    call = getattr(ctypes.WinDLL("kernel32", use_last_error=True), name)
    call.argtypes = argtypes
    call.restype = restype or ctypes.c_int
    return call


def raise_last_error(path):
    import ctypes
    code = ctypes.get_last_error()
    # The system's message as the host's own calls give it: without the
    # dots and white space it ends in.
    raise WindowsError(code, ctypes.FormatError(code).rstrip(". \r\n"), path)  # noqa: F821 (Windows only)


def move(source, target, replace):
    """MoveFileExW, written through; a target that stands is replaced when
    replace is true, else refused (errno EEXIST)."""
    import ctypes
    call = kernel32("MoveFileExW", (ctypes.c_wchar_p, ctypes.c_wchar_p, ctypes.c_uint32))
    flags = MOVEFILE_WRITE_THROUGH | (MOVEFILE_REPLACE_EXISTING if replace else 0)
    if not call(as_unicode(source), as_unicode(target), flags):
        raise_last_error(target)


def hard_link(target, link):
    import ctypes
    create = kernel32("CreateHardLinkW", (ctypes.c_wchar_p, ctypes.c_wchar_p, ctypes.c_void_p))
    if not create(as_unicode(link), as_unicode(target), None):
        raise_last_error(link)


def truncate(fd, size):
    """SetEndOfFile on the handle of the file open on fd."""
    import ctypes
    import msvcrt
    handle = msvcrt.get_osfhandle(fd)
    seek = kernel32("SetFilePointerEx", (ctypes.c_void_p, ctypes.c_longlong, ctypes.c_void_p, ctypes.c_ulong))
    cut = kernel32("SetEndOfFile", (ctypes.c_void_p,))
    if not seek(handle, size, None, 0) or not cut(handle):
        raise_last_error(None)


def free_space(path):
    """(the volume's allocation unit, the bytes free to this user) for the
    volume that holds the folder at path."""
    import ctypes
    c_ulong_p, c_ulonglong_p = ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulonglong)
    volume_of = kernel32("GetVolumePathNameW", (ctypes.c_wchar_p, ctypes.c_wchar_p, ctypes.c_uint32))
    units = kernel32("GetDiskFreeSpaceW", (ctypes.c_wchar_p,) + (c_ulong_p,) * 4)
    free = kernel32("GetDiskFreeSpaceExW", (ctypes.c_wchar_p,) + (c_ulonglong_p,) * 3)
    root = ctypes.create_unicode_buffer(1024)
    if not volume_of(as_unicode(path), root, len(root)):
        raise_last_error(path)
    sectors, sector_bytes, free_units, all_units = (ctypes.c_ulong() for _ in range(4))
    if not units(root.value, ctypes.byref(sectors), ctypes.byref(sector_bytes), ctypes.byref(free_units),
                 ctypes.byref(all_units)):
        raise_last_error(root.value)
    available = ctypes.c_ulonglong()
    if not free(as_unicode(path), ctypes.byref(available), None, None):
        raise_last_error(path)
    return sectors.value * sector_bytes.value, available.value


def take_mutex(name, wait_step):
    """Waits for and takes the named mutex; returns its handle.  The wait
    is cut in slices of wait_step seconds, so that an interrupt reaches the
    run meanwhile.  A mutex given up by a holder that ended counts as taken."""
    import ctypes
    create = kernel32("CreateMutexW", (ctypes.c_void_p, ctypes.c_int, ctypes.c_wchar_p), ctypes.c_void_p)
    wait = kernel32("WaitForSingleObject", (ctypes.c_void_p, ctypes.c_uint32), ctypes.c_uint32)
    handle = create(None, False, name)
    if not handle:
        raise_last_error(name)
    try:
        while True:
            got = wait(handle, int(wait_step * 1000))
            if got in (WAIT_OBJECT_0, WAIT_ABANDONED):
                return handle
            if got != WAIT_TIMEOUT:
                raise_last_error(name)
    except BaseException:
        kernel32("CloseHandle", (ctypes.c_void_p,))(handle)
        raise


def give_mutex(handle):
    import ctypes
    kernel32("ReleaseMutex", (ctypes.c_void_p,))(handle)
    kernel32("CloseHandle", (ctypes.c_void_p,))(handle)


def process_lives(pid):
    import ctypes
    if pid >= 1 << 32:
        return False
    open_process = kernel32("OpenProcess", (ctypes.c_uint32, ctypes.c_int, ctypes.c_uint32), ctypes.c_void_p)
    exit_code = kernel32("GetExitCodeProcess", (ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32)))
    close = kernel32("CloseHandle", (ctypes.c_void_p,))
    handle = open_process(PROCESS_QUERY_LIMITED_INFORMATION, False, pid)
    if not handle:
        return ctypes.get_last_error() == ERROR_ACCESS_DENIED
    try:
        code = ctypes.c_uint32()
        # A process whose state cannot be read counts as living, as on POSIX.
        return not exit_code(handle, ctypes.byref(code)) or code.value == STILL_ACTIVE
    finally:
        close(handle)


def code_page():
    return kernel32("GetACP", ())()


def uptime():
    import ctypes
    return kernel32("GetTickCount64", (), ctypes.c_uint64)() / 1000.0


def typed_arguments():
    """The process's wide command line, split as the system splits it, or
    None where it cannot be split."""
    import ctypes
    line = kernel32("GetCommandLineW", (), ctypes.c_wchar_p)()
    split = ctypes.WinDLL("shell32", use_last_error=True).CommandLineToArgvW
    split.argtypes = (ctypes.c_wchar_p, ctypes.POINTER(ctypes.c_int))
    split.restype = ctypes.POINTER(ctypes.c_wchar_p)
    count = ctypes.c_int()
    words = split(line, ctypes.byref(count))
    if not words:
        return None
    try:
        return [words[k] for k in range(count.value)]
    finally:
        kernel32("LocalFree", (ctypes.c_void_p,), ctypes.c_void_p)(words)
