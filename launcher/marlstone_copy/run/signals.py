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
signal that this process was started ignoring (nohup) stays ignored.  What
the run's signals did is kept in its state (RunState.stops)."""
import contextlib
import signal

from marlstone_copy.outcome import exit_codes


class Stopped(KeyboardInterrupt):
    """The run was stopped by the signal signum.  A KeyboardInterrupt, so
    that what catches Exception on the way lets it through as it lets an
    interrupt through."""

    def __init__(self, signum, name):
        KeyboardInterrupt.__init__(self, name)
        self.signum = signum
        self.name = name


def _stop_for(signum):
    if signum == signal.SIGINT:
        return KeyboardInterrupt()
    return Stopped(signum, dict((number, name) for number, name, _ in exit_codes.STOP_SIGNALS)[signum])


def catch(state):
    """From now on, the signals stop the run of state as said above."""
    stops = state.stops

    def on_signal(signum, frame):
        if stops.first is not None:
            return
        stops.first = _stop_for(signum)
        ignore(state)
        if stops.holding:
            stops.waiting = True
            return
        raise stops.first

    caught = []
    for signum, _, _ in exit_codes.STOP_SIGNALS:
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, on_signal)
            caught.append(signum)
    stops.caught = tuple(caught)


def ignore(state):
    """From now on, the signals the run handles are ignored: the run is
    done, or on its way out.  The system drops them, so that no call
    under way is cut short."""
    for signum in state.stops.caught:
        signal.signal(signum, signal.SIG_IGN)


@contextlib.contextmanager
def held(state):
    """While the block runs, the first signal waits; it is raised once the
    block is done."""
    stops = state.stops
    stops.holding += 1
    try:
        yield
    finally:
        stops.holding -= 1
    if not stops.holding and stops.waiting:
        stops.waiting = False
        raise stops.first


def raise_if_stopped(state):
    """Raises the first signal's exception again where it was caught on the
    way (a clean-up that failed in its place), so that the run goes out."""
    stops = state.stops
    if stops.first is not None and not stops.holding:
        raise stops.first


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
