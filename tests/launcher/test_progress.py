"""The one progress display of a run with --jobs: in place on a terminal,
plain lines a few seconds apart otherwise, and the last line always."""
import io

from cases import TableTest
from marlstone_copy.run import progress
from marlstone_copy.run.progress import Progress


class Stream(io.BytesIO):
    def __init__(self, tty):
        io.BytesIO.__init__(self)
        self.tty = tty

    def isatty(self):
        return self.tty

    def write(self, text):
        return io.BytesIO.write(self, text.encode("ascii") if isinstance(text, unicode) else text)  # noqa: F821


class Clock(object):
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


def shown(tty, ticks, total=100, quiet=False):
    """What a Progress of total pairs writes for ticks [(seconds after the
    start, pairs done)], then its finish."""
    stream, clock = Stream(tty), Clock()
    p = Progress(total, quiet, stream, clock)
    for at, done in ticks:
        clock.now = 1000.0 + at
        p.tick(done)
    p.finish()
    return stream.getvalue()


class ProgressTest(TableTest):

    def test_plain_lines_come_a_few_seconds_apart_and_the_last_always(self):
        every = progress.PLAIN_EVERY
        text = shown(False, [(0.5, 0), (1, 10), (every + 1, 40), (every + 2, 41), (2 * every + 2, 100)])
        self.assertEqual(text.split("\n"), [
            # The first as soon as pairs are done, so that an output that
            # cannot be written is found then.
            "marlstone-copy: 10/100 pairs, 10 pairs/s, 9 s left",
            "marlstone-copy: 40/100 pairs, 6 pairs/s, 9 s left",
            "marlstone-copy: 100/100 pairs, 8 pairs/s",
            "marlstone-copy: 100/100 pairs, 8 pairs/s",
            ""])

    def test_on_a_terminal_the_line_is_written_over_in_place(self):
        text = shown(True, [(0.3, 10), (0.35, 11), (0.6, 100)], total=100)
        lines = text.split("\r")
        self.assertEqual(lines[0], "")
        self.assertEqual(lines[1].rstrip(), "marlstone-copy: 10/100 pairs, 33 pairs/s, 3 s left")
        self.assertTrue(text.endswith("marlstone-copy: 100/100 pairs, 166 pairs/s\n"), text)
        # Each line covers the text of the one before: none shows through.
        self.assertTrue(all(len(a.rstrip()) <= len(b.rstrip("\n")) for a, b in zip(lines[1:], lines[2:])), lines)

    def test_quiet_shows_nothing(self):
        self.assertEqual(shown(False, [(10, 50)], quiet=True), "")
        self.assertEqual(shown(True, [(10, 50)], quiet=True), "")

    def test_long_times_left_read_as_minutes_and_hours(self):
        # (case, pairs done after 10 s of 100000, the time left shown)
        table = [
            ("seconds", 50000, "10 s"),
            ("minutes", 1000, "16 min 30 s"),
            ("hours", 100, "2 h 46 min"),
        ]
        for case, done, left in table:
            text = shown(False, [(10, done)], total=100000)
            self.assertIn(", %s left\n" % left, text, case)

    def test_an_output_that_fails_ends_the_showing_with_its_error(self):
        # (case, the stream's error, on a terminal)
        table = [
            ("a full device", IOError(28, "No space left on device"), False),
            ("a reader gone", IOError(32, "Broken pipe"), True),
        ]
        for case, error, tty in table:
            stream, clock = Refusing(tty, error), Clock()
            p = Progress(100, False, stream, clock)
            for at, done in ((1, 10), (progress.PLAIN_EVERY + 2, 50)):
                clock.now = 1000.0 + at
                p.tick(done)
            p.finish()
            self.assertIs(p.failed, error, case)
            self.assertEqual(stream.tries, 1, case)


class Refusing(Stream):
    """A stream whose every write fails with error."""

    def __init__(self, tty, error):
        Stream.__init__(self, tty)
        self.error, self.tries = error, 0

    def write(self, text):
        self.tries += 1
        raise self.error
