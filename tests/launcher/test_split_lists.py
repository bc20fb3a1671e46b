"""A split list's names mapped to the new ones, and merged into a list the
destination already has, in the encoding of each list's file."""
import codecs

from cases import TableTest
from marlstone_copy import host
from marlstone_copy.formats.split_lists import carried, mapped_lines, merged, without_names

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
            # A carry of part of the pairs (a shard's) before this one: its
            # lines take their places in the source list's order.
            ("lines carried before, in order", "own\nb\nd\n", ["a\n", "b\n", "c\n", "d\n"], "own\na\nb\nc\nd\n"),
            ("their own line ends kept", "b\r\n", ["a\n", "b\n"], "a\nb\r\n"),
            ("a last line without its end, carried again", "a\nb", ["a\n", "b\n"], "a\nb"),
        ]
        self.each_case(table, lambda existing, lines, want: self.assertEqual(merged(existing, lines), want))


def host_name(text):
    """A name as the host's calls on byte paths give it."""
    return text.encode(host.name_encoding())


CAFE = u"caf\u00e9"
UTF16 = codecs.BOM_UTF16_LE


def utf16(text):
    return UTF16 + text.encode("utf-16-le")


class ListEncodingTest(TableTest):

    def test_a_list_is_carried_in_the_encoding_of_its_file(self):
        new_of = {host_name(CAFE): "1a2b3c4d", "a": "2b3c4d5e"}
        # (case, source list, DST's list, the list carried, names left out)
        table = [
            ("UTF-8", CAFE.encode("utf-8") + "\na\n", "", "1a2b3c4d\n2b3c4d5e\n", []),
            ("UTF-8 with its mark", codecs.BOM_UTF8 + CAFE.encode("utf-8") + " 1\n",
             "", codecs.BOM_UTF8 + "1a2b3c4d 1\n", []),
            ("UTF-16 with its mark", utf16(CAFE + u"\r\na\r\n"), "", utf16(u"1a2b3c4d\r\n2b3c4d5e\r\n"), []),
            ("into DST's UTF-16 list", CAFE.encode("utf-8") + "\n", utf16(u"x\n"), utf16(u"x\n1a2b3c4d\n"), []),
            ("a name not copied, shown as the host spells it", u"\u00e9t\u00e9\na\n".encode("utf-8"), "",
             "2b3c4d5e\n", [host_name(u"\u00e9t\u00e9")]),
            ("a list that is not UTF-8, as bytes", "a\n\xff\n", "", "2b3c4d5e\n", ["\xff"]),
        ]

        def check(source, existing, want, missing):
            data, left_out = carried(source, existing, new_of)
            self.assertEqual((data, left_out), (want, missing))
        self.each_case(table, check)

    def test_names_are_dropped_from_a_list_in_its_encoding(self):
        # (case, list, names dropped, what is left)
        table = [
            ("UTF-8", u"1a2b3c4d\nx\n".encode("utf-8"), ["1a2b3c4d"], "x\n"),
            ("UTF-16", utf16(u"1a2b3c4d\nx\n"), ["1a2b3c4d"], utf16(u"x\n")),
            ("a prefix outside ASCII", (CAFE + u"1a2b3c4d\n").encode("utf-8"), [host_name(CAFE) + "1a2b3c4d"], ""),
        ]
        self.each_case(table, lambda data, names, want: self.assertEqual(without_names(data, names), want))
