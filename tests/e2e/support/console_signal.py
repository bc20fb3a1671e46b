# Run by the Windows host under test (Python 2.7): the launcher, as
# `python -m marlstone_copy ARG...` runs it, with a thread that raises a
# console signal in this process through the C runtime once the file
# TRIGGER stands, as the Windows console does for Ctrl-C and Ctrl-Break
# (the system runs the C runtime's handler in a thread of its own, and the
# handler the host installed there hands the signal to the main thread).
#
#     console_signal.py SIGNAL TRIGGER ARG...     (SIGNAL: SIGINT, SIGBREAK)
import sys

if sys.path and sys.path[0]:
    del sys.path[0]   # this file's folder is not part of the host's path

import ctypes
import ctypes.util
import os
import runpy
import signal
import threading
import time


def c_runtime():
    """The C runtime whose signal table holds the host's handlers: the one
    its DLL links.  ctypes.util.find_msvcrt() names the one of the compiler
    that sys.version names (msvcr90.dll for python.org's builds); a host
    built otherwise (mingw-w64's links msvcrt.dll) says the same in
    sys.version, so the one named is taken only where it is loaded."""
    named = ctypes.util.find_msvcrt()
    module_handle = ctypes.WinDLL("kernel32").GetModuleHandleW
    module_handle.argtypes, module_handle.restype = (ctypes.c_wchar_p,), ctypes.c_void_p
    return ctypes.CDLL(named if named and module_handle(named) else "msvcrt")


def raise_when(trigger, signum, crt):
    while not os.path.exists(trigger):
        time.sleep(0.001)
    crt["raise"](signum)


def main():
    signame, trigger = sys.argv[1:3]
    thread = threading.Thread(target=raise_when, args=(trigger, getattr(signal, signame), c_runtime()))
    thread.daemon = True
    thread.start()
    sys.argv = [sys.argv[0]] + sys.argv[3:]
    runpy.run_module("marlstone_copy", run_name="__main__", alter_sys=True)


main()
