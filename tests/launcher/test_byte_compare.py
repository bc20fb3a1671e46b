"""The byte comparison of a copy with its source, block by block, and of
bytes held; offsets count from 1, as cmp counts them."""
import os

from cases import TableTest
from marlstone_copy.verify import byte_compare
from marlstone_copy.verify.byte_compare import bytes_difference, difference

BLOCK = byte_compare.BLOCK
# (case, source, copy, what is said of the copy, "%s" for the source's name)
DIFFERENCES = [
    ("the same", "abc", "abc", None),
    ("both empty", "", "", None),
    ("shorter", "abc", "ab", "holds 2 bytes where %s holds 3"),
    ("a byte differs", "abcdef", "abXdef", "differs from %s at byte 3"),
    ("the first byte", "abc", "Xbc", "differs from %s at byte 1"),
    ("the last byte", "abc", "abX", "differs from %s at byte 3"),
    ("in a later block", "a" * (2 * BLOCK + 5), "a" * (2 * BLOCK) + "aXaaa",
     "differs from %%s at byte %d" % (2 * BLOCK + 2)),
]


class ByteCompareTest(TableTest):

    def pair(self, source, copy):
        paths = [os.path.join(self.scratch, n) for n in ("source", "copy")]
        for path, data in zip(paths, (source, copy)):
            with open(path, "wb") as f:
                f.write(data)
        return paths

    def test_each_difference_of_files_is_named(self):
        def check(source, copy, what):
            a, b = self.pair(source, copy)
            self.assertEqual(difference(a, b), what and what % a)
        self.each_case(DIFFERENCES, check)

    def test_bytes_held_are_named_alike(self):
        def check(source, copy, what):
            self.assertEqual(bytes_difference(source, copy, "the rewrite"), what and what % "the rewrite")
        self.each_case(DIFFERENCES, check)

    def test_a_missing_file_raises(self):
        a, _ = self.pair("x", "x")
        self.assertRaises(EnvironmentError, difference, a, os.path.join(self.scratch, "none"))
