"""The launcher's exit codes: a run's outcome, and a stop by a signal, as
a shell gives a process that the signal ended (128 + its number); and
their lines in --help, for the signals this host has."""
import signal

DONE = 0
FAILED = 1
USAGE = 2       # argparse's own for a usage error

# The signals that stop a run with its summary, and how --help names them.
STOP_SIGNALS = [
    ("SIGHUP", "stopped by SIGHUP (a closed terminal)"),
    ("SIGINT", "interrupted (SIGINT, Ctrl-C)"),
    ("SIGTERM", "stopped by SIGTERM"),
]


def for_signal(signum):
    return 128 + signum


INTERRUPTED = for_signal(signal.SIGINT)


def help_lines():
    """The exit codes as --help lists them, in order."""
    rows = [(DONE, "done (or, with --check or --verify, nothing was found)"),
            (FAILED, "the check or --verify found something, or the job failed"),
            (USAGE, "usage error")]
    rows += sorted((for_signal(getattr(signal, name)), text)
                   for name, text in STOP_SIGNALS if hasattr(signal, name))
    return ["  %-4d %s" % row for row in rows]
