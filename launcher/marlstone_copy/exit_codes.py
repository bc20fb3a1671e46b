"""The launcher's exit codes: a run's outcome, and a stop by a signal, as
a shell gives a process that the signal ended (128 + its number); and
their lines in --help, for the signals this host has."""
import signal

DONE = 0
FAILED = 1
USAGE = 2       # argparse's own for a usage error

# The signals that stop a run with its summary, by their POSIX numbers, and
# how --help names their exit codes.
STOP_SIGNALS = [
    (1, "stopped by SIGHUP (a closed terminal)"),
    (2, "interrupted (SIGINT, Ctrl-C)"),
    (15, "stopped by SIGTERM"),
]


def for_signal(signum):
    return 128 + signum


INTERRUPTED = for_signal(signal.SIGINT)


def help_lines():
    """The exit codes as --help lists them, in order."""
    rows = [(DONE, "done (or, with --check or --verify, nothing was found)"),
            (FAILED, "the check or --verify found something, or the job failed"),
            (USAGE, "usage error")]
    rows += [(for_signal(number), text) for number, text in STOP_SIGNALS]
    return ["  %-4d %s" % row for row in rows]
