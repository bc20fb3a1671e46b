"""The launcher's standard streams.  Descriptors 0 to 2 are never the
launcher's own files: one that is closed at start-up is opened on the null
device before anything else is opened, so that no rename list, lock or
journal takes it (and the job's progress lines go into no file of the
run's).  Standard output is written a whole line at a time, with no block
buffer between, so that the first line that cannot be written is the one
that fails, where it is written.  A standard output closed at start-up is
refused by a command that writes there; with --report - it carries the
report alone, the passing lines going to standard error."""
import errno
import os
import sys

STDIN, STDOUT, STDERR = 0, 1, 2


def _is_closed(fd):
    try:
        os.fstat(fd)
    except OSError as e:
        return e.errno == errno.EBADF
    return False


def claim():
    """Opens each of descriptors 0, 1 and 2 that is closed on the null
    device, and puts a line-written standard output in sys.stdout; returns
    the set of those that were closed.  Called first, before the launcher
    opens any file: the lowest free descriptor is the one an open takes."""
    closed = set()
    for fd in (STDIN, STDOUT, STDERR):
        if _is_closed(fd):
            closed.add(fd)
            null = os.open(os.devnull, os.O_RDWR)
            if null != fd:
                os.dup2(null, fd)
                os.close(null)
    sys.stdout = LineWritten(os.fdopen(os.dup(STDOUT), "w", 0))
    return closed


class LineWritten(object):
    """A standard output that writes each whole line as soon as it is
    given, in one write of the unbuffered file beneath, and raises IOError
    there when it cannot; what is left of a line that failed is dropped, so
    that nothing fails again when the process ends.  The print statement's
    softspace is an attribute of its own."""

    def __init__(self, raw):
        self.raw = raw
        self.pending = ""
        self.softspace = 0

    def write(self, text):
        self.pending += text
        end = self.pending.rfind("\n") + 1
        if end:
            lines, self.pending = self.pending[:end], self.pending[end:]
            self.raw.write(lines)

    def flush(self):
        text, self.pending = self.pending, ""
        if text:
            self.raw.write(text)

    def fileno(self):
        return self.raw.fileno()

    def isatty(self):
        return self.raw.isatty()


def closed_output_refusal(options, closed):
    """Why a standard output that was closed at start-up stops the run
    before anything is made, or None: it is where the progress lines, the
    check's passing line and --verify's lines go (with --quiet, a run
    prints nothing there)."""
    if STDOUT not in closed:
        return None
    if options.verify:
        what = "--verify's progress and its last line go there; nothing was verified"
    elif options.check:
        what = "the check's passing line goes there; nothing was checked"
    elif options.quiet:
        return None
    else:
        what = "the job's progress lines go there (--quiet prints none); nothing was made"
    return "standard output is closed, and %s" % what


def unwritten(error):
    return "standard output could not be written: %s" % (error.strerror or error)


def passing_output(options):
    """Where the passing lines of --check and --verify go: standard output,
    unless the report takes it."""
    return sys.stderr if options.report == "-" else sys.stdout
