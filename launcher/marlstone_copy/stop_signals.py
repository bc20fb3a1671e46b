"""The signals that stop a process on this host (exit_codes.STOP_SIGNALS:
on POSIX SIGINT, SIGTERM and SIGHUP, from Ctrl-C, `kill`, `timeout`, a
closed terminal; on Windows SIGINT and SIGBREAK, from the console's Ctrl-C
and Ctrl-Break) stop a run wherever it is, each with the one-line summary
of where it was.

From start-up on, the first of them raises, in whatever Python code runs
(the job's or the launcher's), an exception that nothing on the way
catches: KeyboardInterrupt for SIGINT, as the host raises it, Stopped for
the others.  From then on the run is on its way out: every later signal is
ignored, so that the clean-up it does and the summary it writes are never
cut short (the exit code stays the first signal's).  In a block that must
be done whole (held()), the first signal waits until the block ends.  A
signal that this process was started ignoring (nohup) stays ignored."""
import contextlib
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


class _State(object):
    caught = ()         # the signals this process handles
    first = None        # the exception the first signal raised (or holds)
    holding = 0         # how many held() blocks run
    waiting = False     # the first signal came in a held() block
    reported = False    # its summary was given


_state = _State()


def _stop_for(signum):
    if signum == signal.SIGINT:
        return KeyboardInterrupt()
    return Stopped(signum, dict((number, name) for number, name, _ in exit_codes.STOP_SIGNALS)[signum])


def _on_signal(signum, frame):
    if _state.first is not None:
        return
    _state.first = _stop_for(signum)
    ignore()
    if _state.holding:
        _state.waiting = True
        return
    raise _state.first


def catch():
    """From now on, the signals stop the run as said above."""
    caught = []
    for signum, _, _ in exit_codes.STOP_SIGNALS:
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, _on_signal)
            caught.append(signum)
    _state.caught = tuple(caught)


def ignore():
    """From now on, the signals this process handles are ignored: the run
    is done, or on its way out.  The system drops them, so that no call
    under way is cut short."""
    for signum in _state.caught:
        signal.signal(signum, signal.SIG_IGN)


@contextlib.contextmanager
def held():
    """While the block runs, the first signal waits; it is raised once the
    block is done."""
    _state.holding += 1
    try:
        yield
    finally:
        _state.holding -= 1
    if not _state.holding and _state.waiting:
        _state.waiting = False
        raise _state.first


def first():
    """The exception of the first signal this run got, or None."""
    return _state.first


def raise_if_stopped():
    """Raises the first signal's exception again where it was caught on the
    way (a clean-up that failed in its place), so that the run goes out."""
    if _state.first is not None and not _state.holding:
        raise _state.first


def mark_reported():
    """The stop's summary was given (the job's, at its step)."""
    _state.reported = True


def was_reported():
    return _state.reported


def exit_code(exc):
    """The exit code of a run that exc (a KeyboardInterrupt) stopped."""
    return exit_codes.for_signal(exc.signum) if isinstance(exc, Stopped) else exit_codes.INTERRUPTED


def signal_name(exc):
    """How the summary names what stopped the run: the signal's name, or
    None for what the host formats itself."""
    return exc.name if isinstance(exc, Stopped) else None


def what_stopped(exc):
    """The words for exc in a summary: the signal's name, KeyboardInterrupt
    for SIGINT (as the host names it)."""
    return signal_name(exc) or type(exc).__name__
