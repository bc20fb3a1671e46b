"""Standard output as the launcher writes it: each whole line in one write
as soon as it is given, a write that fails raising where it is made, and
nothing of it left to fail again."""
import os
import select
import unittest

from marlstone_copy.cli.streams import LineWritten


class LineWrittenTest(unittest.TestCase):

    @unittest.skipIf(os.name == "nt", "select() takes no pipe on Windows")
    def test_each_whole_line_is_written_when_given(self):
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        out = LineWritten(os.fdopen(write_end, "w", 0))
        self.addCleanup(out.raw.close)
        # (what is given, what the reader gets then)
        for given, read in [("1/2 a", ""), (" -> b", ""), ("\n", "1/2 a -> b\n"),
                            ("2/2 c -> d\nhalf", "2/2 c -> d\n"), ("\n", "half\n")]:
            out.write(given)
            self.assertEqual(_available(read_end), read, given)

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full")
    def test_a_line_that_cannot_be_written_fails_once(self):
        out = LineWritten(open("/dev/full", "w", 0))
        self.addCleanup(out.raw.close)
        out.write("1/2 a -> b")
        with self.assertRaises(IOError):
            out.write("\n")
        out.flush()     # what failed is not written again


def _available(fd):
    """What the pipe holds now, without waiting."""
    data = ""
    while select.select([fd], [], [], 0)[0]:
        data += os.read(fd, 4096)
    return data
