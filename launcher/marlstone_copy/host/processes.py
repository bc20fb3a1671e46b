"""The host's processes: the widest process number, the CPUs a process may
use, whether a process lives and whether this one's parent does, the boot
of the machine, the signals by which a process is stopped, and a child
process started with none of this one's descriptors but its standard
ones."""
import errno
import os
import signal
import socket
import subprocess
import time

from marlstone_copy.host.platform import WINDOWS

if WINDOWS:
    from marlstone_copy.host import win32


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


def usable_cpus():
    """The CPUs this process may run on: on Linux those of its affinity
    (taskset, a container's cpuset), which the count of the machine's
    CPUs overstates; elsewhere the machine's."""
    try:
        with open("/proc/self/status", "rb") as f:
            for line in f:
                if line.startswith("Cpus_allowed_list:"):
                    return count_cpu_list(line.split(":", 1)[1].strip())
    except (IOError, OSError, ValueError):
        pass
    try:
        import multiprocessing
        return multiprocessing.cpu_count()
    except (ImportError, NotImplementedError):
        return 1


def count_cpu_list(text):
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
        return win32.process_lives(pid)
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


def host_name():
    """The name of this machine, as the others of a cluster know it."""
    return socket.gethostname() or "localhost"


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
        return win32.uptime()
    try:
        with open("/proc/uptime", "rb") as f:
            return float(f.read().split()[0])
    except (IOError, OSError, ValueError, IndexError):
        return 0.0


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


def start_child(argv, env, stdout, stderr=None, interrupts=True):
    """Starts argv with env, its standard input on the null device and its
    output where given, holding none of this process's other descriptors
    (the Windows host cannot close them where it redirects the streams).
    Without interrupts, the child takes no interrupt meant for the whole
    group, not even as its interpreter starts: on POSIX it starts with
    SIGINT ignored (which a Python then keeps), on Windows in a group of
    its own, where the console's Ctrl-C does not reach it."""
    extra = {}
    if not interrupts:
        if WINDOWS:
            extra["creationflags"] = subprocess.CREATE_NEW_PROCESS_GROUP
        else:
            extra["preexec_fn"] = lambda: signal.signal(signal.SIGINT, signal.SIG_IGN)
    with open(os.devnull, "rb") as nothing:
        return subprocess.Popen(argv, stdin=nothing, stdout=stdout, stderr=stderr, env=env,
                                close_fds=not WINDOWS, **extra)
