"""A split list's names mapped to the new ones, and merged into a list the
destination already has."""
from cases import TableTest
from marlstone_copy.split_lists import mapped_lines, merged

NEW_OF = {"a": "1a2b3c4d", "b": "2b3c4d5e"}


class SplitListTest(TableTest):

    def test_lines_keep_their_columns_and_line_ends(self):
        # (case, list, mapped lines, names left out)
        table = [
            ("plain", "a\nb\n", ["1a2b3c4d\n", "2b3c4d5e\n"], []),
            ("a per-class column", "a  1\nb -1\n", ["1a2b3c4d  1\n", "2b3c4d5e -1\n"], []),
            ("CRLF line ends", "a\r\nb\r\n", ["1a2b3c4d\r\n", "2b3c4d5e\r\n"], []),
            ("a last line without its end", "a\nb", ["1a2b3c4d\n", "2b3c4d5e\n"], []),
            ("leading white space", "  a\n", ["  1a2b3c4d\n"], []),
            ("blank lines go", "a\n\n  \nb\n", ["1a2b3c4d\n", "2b3c4d5e\n"], []),
            ("a name not copied", "a\nc\nb\n", ["1a2b3c4d\n", "2b3c4d5e\n"], ["c"]),
        ]
        self.each_case(table, lambda data, lines, missing: self.assertEqual(
            mapped_lines(data, NEW_OF), (lines, missing)))

    def test_a_merge_adds_only_the_lines_a_list_lacks(self):
        # (case, existing, lines, merged)
        table = [
            ("into nothing", "", ["x\n"], "x\n"),
            ("one new line", "x\n", ["x\n", "y\n"], "x\ny\n"),
            ("nothing new", "x\ny\n", ["y\n"], "x\ny\n"),
            ("a line end added first", "x", ["y\n"], "x\ny\n"),
            ("the same line with another line end", "x\r\n", ["x\n"], "x\r\n"),
        ]
        self.each_case(table, lambda existing, lines, want: self.assertEqual(merged(existing, lines), want))
