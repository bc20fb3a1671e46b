"""The launcher's exit codes: a run's outcome, and a stop by a signal, as
a shell gives a process that the signal ended (128 + its number, the
host's: SIGBREAK is 21 on Windows); and their lines in --help, for the
stop signals this host gives (host.stop_signal_names())."""
import signal

from marlstone_copy import host

DONE = 0
FAILED = 1
USAGE = 2       # argparse's own for a usage error

# How --help names the exit code of each signal that stops a run with its
# summary.
_SIGNAL_WORDS = {
    "SIGHUP": "stopped by SIGHUP (a closed terminal)",
    "SIGINT": "interrupted (SIGINT, Ctrl-C)",
    "SIGTERM": "stopped by SIGTERM",
    "SIGBREAK": "stopped by SIGBREAK (Ctrl-Break)",
}
# The signals that stop a run on this host: (number, name, words).
STOP_SIGNALS = [(getattr(signal, name), name, _SIGNAL_WORDS[name]) for name in host.stop_signal_names()]


def for_signal(signum):
    return 128 + signum


INTERRUPTED = for_signal(signal.SIGINT)


def help_lines():
    """The exit codes as --help lists them, in order."""
    rows = [(DONE, "done (or, with --check or --verify, nothing was found)"),
            (FAILED, "the check or --verify found something, or the job failed"),
            (USAGE, "usage error")]
    rows += [(for_signal(number), words) for number, _, words in STOP_SIGNALS]
    return ["  %-4d %s" % row for row in rows]
