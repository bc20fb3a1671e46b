"""The progress of a run with --jobs, for all its shares at once: the pairs
done of all, the rate and the time left, updated in place on a terminal
and as a plain line every few seconds otherwise."""
import sys
import time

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
        if now - self.shown_at < (IN_PLACE_EVERY if self.in_place else PLAIN_EVERY):
            return
        self._show(now)

    def _show(self, now):
        self.shown_at = now
        text = self.text(now)
        if self.in_place:
            self.stream.write("\r" + text.ljust(self.width))
            self.width = len(text)
        else:
            self.stream.write(text + "\n")
        self.stream.flush()

    def finish(self):
        """The last line, once every share has ended."""
        if self.quiet:
            return
        self._show(self.clock())
        if self.in_place:
            self.stream.write("\n")
            self.stream.flush()
