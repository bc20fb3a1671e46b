"""The rename list's record: what record() writes, parse() and the list
reader read back whole, whatever an old name holds."""
import codecs
import os

from cases import TableTest
from marlstone_copy.formats import rename_list
from marlstone_copy.formats.rename_list import RenameList, leading_records, parse, record

NEW = "1a2b3c4d"

# (case, old name, new name, prefix)
ROUND_TRIPS = [
    ("short", "a", NEW, ""),
    ("exactly the pad", "x" * 30, NEW, ""),
    ("longer than the pad", "y" * 41, NEW, ""),
    ("spaces inside", "my photo 01", NEW, ""),
    ("an arrow inside", "a -> 12345678 b", NEW, ""),
    ("bytes of UTF-8", "caf\xc3\xa9", NEW, ""),
    ("a prefix", "a", "run2_" + NEW, "run2_"),
]


class RecordTest(TableTest):

    def test_each_record_reads_back_as_written(self):
        def check(old, new, prefix):
            data = record(old, new)
            self.assertEqual(parse(data, prefix), ([(old, new, 0, len(data))], "", []))
            self.assertEqual(len(data), rename_list.record_bytes(old, prefix))
        self.each_case(ROUND_TRIPS, check)

    def test_records_follow_one_another_and_a_cut_one_is_the_tail(self):
        whole = [(old, new) for _, old, new, prefix in ROUND_TRIPS if not prefix]
        data = "".join(record(o, n) for o, n in whole)
        cut = record("z", NEW)[:-3]
        found, tail, problems = parse(data + cut, "")
        self.assertEqual([(o, n) for o, n, _, _ in found], whole)
        self.assertEqual((tail, problems), (cut, []))

    def test_a_line_that_is_no_record_is_named_never_read_into_one(self):
        a, b = record("a", NEW), record("b", "2b3c4d5e")
        other_end = "\r\n" if os.linesep == "\n" else "\n"
        other = "".join(r.replace(os.linesep, other_end) for r in (a, b))
        # Each such line is named where lines end in LF; where they end in
        # CR LF the whole list is one line that holds a line end.
        other_lines = [(1, "LF"), (2, "LF")] if os.linesep == "\n" else [(1, "LF")]
        # (case, list, the records read, [(line number, a word of what it is)], tail)
        table = [
            ("a blank line", a + os.linesep + b, ["a", "b"], [(2, "blank")], ""),
            ("a stray line", a + "hello" + os.linesep + b, ["a", "b"], [(2, "hello")], ""),
            ("a byte-order mark", codecs.BOM_UTF8 + a + b, ["b"], [(1, "byte-order mark")], ""),
            ("another host's line ends", other, [], other_lines, ""),
            ("a record of another prefix", record("a", "p_" + NEW), [], [(1, "no record of this list")], ""),
            # Its first part is named; its last reads as a record, which
            # no reader takes while the list has a line that is none.
            ("a line break in an old name", record("two\nlines", NEW),
             ["lines"] if os.linesep == "\n" else [], [(1, "")], ""),
            ("NUL bytes a power cut left at the end", a + "\0" * 20, ["a"], [], "\0" * 20),
            ("NUL bytes before a record", a + "\0" * 10 + os.linesep + b, ["a", "b"], [(2, "NUL")], ""),
        ]

        def check(data, olds, problems, tail):
            found, got_tail, got = parse(data, "")
            self.assertEqual([o for o, _, _, _ in found], olds)
            self.assertEqual([n for n, _ in got], [n for n, _ in problems], got)
            for (_, what), (_, word) in zip(got, problems):
                self.assertIn(word, what)
            self.assertEqual(got_tail, tail)
        self.each_case(table, check)


class ListOnDiskTest(TableTest):

    def list_of(self, records, tail=""):
        path = os.path.join(self.scratch, "rename.txt")
        with open(path, "wb") as f:
            f.write("".join(record(o, n) for o, n in records) + tail)
        return path

    def test_leading_records_count_the_bases_in_order(self):
        path = self.list_of([("a", NEW), ("b b", "2b3c4d5e"), ("c -> 00000000", "3c4d5e6f")], tail="d   ")
        # (case, bases, count)
        table = [
            ("all in order", ["a", "b b", "c -> 00000000"], 3),
            ("more bases than records", ["a", "b b", "c -> 00000000", "d"], 3),
            ("a base out of order", ["a", "c -> 00000000", "b b"], 1),
            ("no bases", [], 0),
        ]
        self.each_case(table, lambda bases, count: self.assertEqual(leading_records(path, bases, ""), count))

    def test_a_list_read_once_follows_its_changes_on_disk(self):
        path = self.list_of([("a", NEW), ("b", "2b3c4d5e")], tail="c   -")
        listed = RenameList.read(path, "")
        self.assertEqual((listed.records, listed.tail, listed.exists), ([("a", NEW), ("b", "2b3c4d5e")], "c   -", True))
        listed.cut_tail()
        listed.append([("c", "3c4d5e6f")])
        listed.keep_only([("a", NEW), ("c", "3c4d5e6f")], lambda data: open(path, "wb").write(data))
        again = RenameList.read(path, "")
        self.assertEqual((again.records, again.tail), (listed.records, ""))
        self.assertEqual(again.records, [("a", NEW), ("c", "3c4d5e6f")])

    def test_a_missing_list_has_no_records(self):
        listed = RenameList.read(os.path.join(self.scratch, "none.txt"), "")
        self.assertEqual((listed.records, listed.tail, listed.exists, listed.problems), ([], "", False, []))


class ShareListsTest(TableTest):
    """What a fold of a run's shares reads of their lists: the whole
    records each holds, and the lists' lines taken in a listing's order."""

    def write(self, name, data):
        path = os.path.join(self.scratch, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_whole_records_are_counted_up_to_a_line_that_is_none(self):
        a, b = record("a", NEW), record("b", "2b3c4d5e")
        # (case, the list's bytes, the whole records counted, or None)
        table = [
            ("an empty list", "", 0),
            ("two records", a + b, 2),
            ("a record cut short after them", a + b + b[:-4], 2),
            ("NUL bytes a power cut left at the end", a + "\0" * 20, 1),
            ("a line that is no record among them", a + "hello" + os.linesep + b, None),
            ("a byte-order mark before the first", codecs.BOM_UTF8 + a + b, None),
            ("a record of another prefix", a + record("c", "p_" + NEW), None),
        ]
        self.each_case(table, lambda data, count: self.assertEqual(
            rename_list.whole_record_lines(self.write("list", data), ""), count))
        self.assertEqual(rename_list.whole_record_lines(os.path.join(self.scratch, "none"), ""), 0)

    def test_lines_are_taken_from_the_list_the_order_names_while_it_has_any(self):
        def lists_of(olds):
            return dict((key, (self.write("share-%d" % key, "".join(record(o, NEW) for o in names)), count))
                        for key, (names, count) in olds.items())
        # (case, {key: (its list's olds, the lines to take)}, the order, the olds carried)
        table = [
            ("in turns", {0: (["a", "c"], 2), 1: (["b", "d"], 2)}, [0, 1, 0, 1], ["a", "b", "c", "d"]),
            ("one that ended early", {0: (["a"], 1), 1: (["b", "d"], 2)}, [0, 1, 0, 1], ["a", "b", "d"]),
            ("lines past a list's count", {0: (["a", "c"], 1), 1: (["b"], 1)}, [0, 1, 0], ["a", "b"]),
            ("a key the order never names", {0: (["a"], 1), 2: (["z"], 1)}, [0, 0], ["a"]),
        ]

        def check(olds, order, carried):
            for at_once in (rename_list.LINES_AT_ONCE, 1, 2):
                saved, rename_list.LINES_AT_ONCE = rename_list.LINES_AT_ONCE, at_once
                try:
                    chunks = list(rename_list.interleaved(lists_of(olds), order))
                finally:
                    rename_list.LINES_AT_ONCE = saved
                data = "".join(d for d, _ in chunks)
                self.assertEqual([o for o, _, _, _ in parse(data, "")[0]], carried, at_once)
                self.assertEqual(sum(n for _, n in chunks), len(carried))
                self.assertTrue(all(n <= at_once for _, n in chunks), at_once)
        self.each_case(table, check)

    def test_the_names_a_list_records_are_discarded_from_a_set(self):
        path = self.write("rename.txt", record("a", NEW) + record("b", "2b3c4d5e") + "c   -> 3c4d")
        names = set([NEW, "2b3c4d5e", "3c4d5e6f", "9f9f9f9f"])
        saved, rename_list.READ_AT_ONCE = rename_list.READ_AT_ONCE, 7       # parts that cut lines
        try:
            rename_list.discard_recorded(names, path, "")
        finally:
            rename_list.READ_AT_ONCE = saved
        self.assertEqual(names, set(["3c4d5e6f", "9f9f9f9f"]))
