"""SIGTERM and SIGHUP (`kill`, `timeout`, a closed terminal) stop a run as
SIGINT does: the handler raises, in whatever Python code the job is running,
an exception that the job does not catch, so the job stops at its step and
the launcher gives the same one-line summary."""
import signal

from marlstone_copy import exit_codes


class Stopped(KeyboardInterrupt):
    """The run was stopped by the signal signum.  A KeyboardInterrupt, so
    that what catches Exception on the way lets it through as it lets an
    interrupt through."""

    def __init__(self, signum, name):
        KeyboardInterrupt.__init__(self, name)
        self.signum = signum
        self.name = name


def _names():
    return [(getattr(signal, n), n) for n in ("SIGTERM", "SIGHUP") if hasattr(signal, n)]


def _raise_stopped(signum, frame):
    raise Stopped(signum, dict(_names())[signum])


def catch():
    """From now on, SIGTERM and SIGHUP raise Stopped.  A signal that this
    process was started ignoring (nohup) stays ignored."""
    for signum, _ in _names():
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, _raise_stopped)


def release():
    """The default action again: after the job a signal just ends the process."""
    for signum, _ in _names():
        if signal.getsignal(signum) == _raise_stopped:
            signal.signal(signum, signal.SIG_DFL)


def exit_code(exc):
    """The exit code of a run that exc (a KeyboardInterrupt) stopped."""
    return exit_codes.for_signal(exc.signum) if isinstance(exc, Stopped) else exit_codes.INTERRUPTED


def signal_name(exc):
    """How the summary names what stopped the run: the signal's name, or
    None for what the host formats itself."""
    return exc.name if isinstance(exc, Stopped) else None
