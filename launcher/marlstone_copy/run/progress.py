"""The progress of a run with --jobs, for all its shares at once: the pairs
done of all, the rate and the time left, updated in place on a terminal
and as a plain line every few seconds otherwise (the first once the first
pairs are done).  An output that cannot be written (a full device, a
reader gone, which is looked for at every tick) ends the showing: failed
holds the error, for the run to stop as one process stops at its
progress line."""
import sys
import time

from marlstone_copy import host
from marlstone_copy.formats.words import PROG

IN_PLACE_EVERY = 0.2    # seconds between updates on a terminal
PLAIN_EVERY = 5.0       # and between plain lines


def _duration(seconds):
    seconds = int(round(seconds))
    if seconds < 60:
        return "%d s" % seconds
    if seconds < 3600:
        return "%d min %02d s" % divmod(seconds, 60)
    return "%d h %02d min" % (seconds // 3600, seconds % 3600 // 60)


class Progress(object):
    """Shows done of total pairs on stream; nothing with quiet."""

    def __init__(self, total, quiet, stream=None, clock=time.time):
        self.total, self.quiet = total, quiet
        self.stream = stream or sys.stdout
        self.clock = clock
        self.started = self.shown_at = clock()
        self.done = 0
        try:
            self.in_place = self.stream.isatty()
        except (AttributeError, ValueError):
            self.in_place = False
        self.width = 0
        self.failed = None      # the error of a write that failed

    def text(self, now):
        elapsed = max(now - self.started, 1e-6)
        rate = self.done / elapsed
        left = "%s left" % _duration((self.total - self.done) / rate) if rate and self.done < self.total else ""
        parts = ["%d/%d pairs" % (self.done, self.total), "%d pairs/s" % rate] + ([left] if left else [])
        return "%s: %s" % (PROG, ", ".join(parts))

    def tick(self, done):
        """The run has done pairs now."""
        self.done = done
        if self.quiet:
            return
        now = self.clock()
        due = now - self.shown_at >= (IN_PLACE_EVERY if self.in_place else PLAIN_EVERY)
        if due or (done and not self.width) or host.reader_gone(self.stream):
            self._show(now)

    def _show(self, now, end=""):
        self.shown_at = now
        text = self.text(now)
        if self.in_place:
            line = "\r" + text.ljust(self.width) + end
        else:
            line = text + "\n"
        self.width = len(text)
        try:
            self.stream.write(line)
            self.stream.flush()
        except EnvironmentError as e:
            self.failed, self.quiet = e, True       # nothing more is written

    def finish(self):
        """The last line, once every share has ended."""
        if not self.quiet:
            self._show(self.clock(), "\n")
