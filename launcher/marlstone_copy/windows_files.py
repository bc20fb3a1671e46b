"""The Windows calls the launcher makes through ctypes where the host's os
module has no counterpart: a move that takes a name over or refuses one
that exists (MoveFileExW; os.rename only refuses), and a hard link
(CreateHardLinkW; the host has no os.link), the free space of a volume
(GetDiskFreeSpaceExW; the host has no os.statvfs), and whether a process
lives (OpenProcess; the host's os.kill(pid, 0) would end it).  Each that
fails raises as os.rename raises: WindowsError with the Windows error, its
errno and the path."""
import sys

MOVEFILE_REPLACE_EXISTING = 0x1
MOVEFILE_WRITE_THROUGH = 0x8


def as_unicode(path):
    if isinstance(path, unicode):
        return path
    return path.decode(sys.getfilesystemencoding() or "mbcs")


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


def move_file(source, target, replace):
    """Moves source to target in one step of the file system, written
    through; a target that stands is replaced when replace is true, else
    refused (errno EEXIST)."""
    import ctypes
    move = _kernel32("MoveFileExW", (ctypes.c_wchar_p, ctypes.c_wchar_p, ctypes.c_uint32))
    flags = MOVEFILE_WRITE_THROUGH | (MOVEFILE_REPLACE_EXISTING if replace else 0)
    if not move(as_unicode(source), as_unicode(target), flags):
        _raise_last_error(target)


def hard_link(target, link):
    """Makes link a second name of the file target (same volume only)."""
    import ctypes
    create = _kernel32("CreateHardLinkW", (ctypes.c_wchar_p, ctypes.c_wchar_p, ctypes.c_void_p))
    if not create(as_unicode(link), as_unicode(target), None):
        _raise_last_error(link)


def free_space(path):
    """(the volume's allocation unit, the bytes free to this user) for the
    volume that holds the folder at path."""
    import ctypes
    c_ulong_p, c_ulonglong_p = ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulonglong)
    volume_of = _kernel32("GetVolumePathNameW", (ctypes.c_wchar_p, ctypes.c_wchar_p, ctypes.c_uint32))
    units = _kernel32("GetDiskFreeSpaceW", (ctypes.c_wchar_p,) + (c_ulong_p,) * 4)
    free = _kernel32("GetDiskFreeSpaceExW", (ctypes.c_wchar_p,) + (c_ulonglong_p,) * 3)
    root = ctypes.create_unicode_buffer(1024)
    if not volume_of(as_unicode(path), root, len(root)):
        _raise_last_error(path)
    sectors, sector_bytes, free_units, all_units = (ctypes.c_ulong() for _ in range(4))
    if not units(root.value, ctypes.byref(sectors), ctypes.byref(sector_bytes), ctypes.byref(free_units),
                 ctypes.byref(all_units)):
        _raise_last_error(root.value)
    available = ctypes.c_ulonglong()
    if not free(as_unicode(path), ctypes.byref(available), None, None):
        _raise_last_error(path)
    return sectors.value * sector_bytes.value, available.value


# What OpenProcess is asked for, and what it says of a process that exists
# but is not ours to open; GetExitCodeProcess's code of one still running.
PROCESS_QUERY_LIMITED_INFORMATION = 0x1000
ERROR_ACCESS_DENIED = 5
STILL_ACTIVE = 259


def process_lives(pid):
    """Whether a process with this pid exists (one we may not open counts)."""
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
