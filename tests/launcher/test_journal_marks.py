"""What the run journal says of its durable points and of the copies a
resume dropped, as a resume reads it; and the source a run began with
against the one a command is given: the same, changed (and how), or
another dataset."""
import os

from cases import TableTest
from marlstone_copy.check.same_source import AnotherSource, compare
from marlstone_copy.formats import layout
from marlstone_copy.formats.journal import Journal
from marlstone_copy.formats.source_identity import Listing, ListedParts, pair_text, read, size_for, size_of, write


class DurableMarksTest(TableTest):

    def journal(self, text, prefix="p_"):
        with open(os.path.join(self.scratch, layout.journal_name(prefix)), "wb") as f:
            f.write(text)
        return Journal(self.scratch, prefix)

    def test_a_mark_covers_the_names_of_its_run_up_to_its_own(self):
        # (case, the journal, the names it holds durable)
        table = [
            ("none", "run 1 b\naaaaaaa1\naaaaaaa2\n", set()),
            ("up to the mark", "run 1 b\naaaaaaa1\naaaaaaa2\ndurable aaaaaaa1\naaaaaaa3\n", {"aaaaaaa1"}),
            ("the last mark counts", "run 1 b\naaaaaaa1\naaaaaaa2\ndurable aaaaaaa1\ndurable aaaaaaa2\n",
             {"aaaaaaa1", "aaaaaaa2"}),
            ("within its own run", "run 1 b\naaaaaaa1\nrun 2 b\naaaaaaa2\ndurable aaaaaaa1\n", set()),
            ("every name above", "run 1 b\naaaaaaa1\nrun 2 b\naaaaaaa2\ndurable\naaaaaaa3\n",
             {"aaaaaaa1", "aaaaaaa2"}),
            ("a mark cut short is none", "run 1 b\naaaaaaa1\ndurable aaa", set()),
        ]
        self.each_case(table, lambda text, durable: self.assertEqual(
            self.journal(text).durable(), set("p_" + n for n in durable)))

    def test_a_mark_and_a_copy_dropped_are_read_back_as_written(self):
        journal = Journal(self.scratch, "p_")
        journal.begin_run(fresh=True)
        for name in ("p_00000001", "p_00000002"):
            journal.add_names([name])
        journal.mark_durable("p_00000001")
        journal.add_redone([("g1 ", "p_00000002"), ("a\nb", "p_00000003")])
        journal.close()
        again = Journal(self.scratch, "p_")
        self.assertEqual(again.durable(), {"p_00000001"})
        self.assertEqual(again.redone(), [("g1 ", "p_00000002"), ("a\nb", "p_00000003")])


def listing(sizes, path="/data/voc"):
    bases = sorted(sizes)
    return Listing(path, bases, ((b, sizes[b]) for b in bases))


KEPT = dict(("p%d" % k, (10, 20 + k)) for k in range(6))


def changed(**changes):
    sizes = dict(KEPT)
    for base, now in changes.items():
        if now is None:
            del sizes[base]
        else:
            sizes[base] = now
    return sizes


class SameSourceTest(TableTest):

    def test_a_source_is_the_same_changed_or_another(self):
        # (case, the listing now, the words of the change; None: none;
        # AnotherSource: refused)
        table = [
            ("the same, at another path", KEPT, None),
            ("a pair added", changed(q=(1, 2)), "s changed since the run in it began: 1 pair (q) added"),
            ("removed and edited", changed(p0=None, p1=(11, 21)),
             "s changed since the run in it began: 1 pair (p0) removed; 1 pair (p1) edited: another size"),
            ("half of them the same", changed(p0=(1, 1), p1=(1, 1), p2=(1, 1)),
             "s changed since the run in it began: 3 pairs (p0, p1, p2) edited: another size"),
            ("fewer than half", changed(p0=(1, 1), p1=(1, 1), p2=(1, 1), p3=(1, 1)), AnotherSource),
            ("no pair in common", {"w0": (1, 1)}, AnotherSource),
        ]

        def check(now, words):
            given = listing(now, "/elsewhere")
            if words is AnotherSource:
                self.assertRaises(AnotherSource, compare, listing(KEPT), given, "s", "d")
                return
            change = compare(listing(KEPT), given, "s", "d")
            self.assertEqual(change.words("s") if change else None, words)
        self.each_case(table, check)

    def test_a_kept_listing_is_read_back_whole_or_not_at_all(self):
        path = os.path.join(self.scratch, layout.source_name(""))
        kept = listing({"a\xff": (1, None), "b": (3, 4)}, "/data/\xe9")
        write(path, kept)
        back = read(path)
        self.assertEqual((back.path, back.bases, back.sizes), (kept.path, kept.bases, kept.sizes))
        with open(path, "r+b") as f:
            f.truncate(10)
        self.assertIsNone(read(path))

    def test_a_listing_kept_from_the_checks_parts_reads_back_as_the_one_listed_then(self):
        pairs = [("a\xff", (1, 2)), ("b", (3, 4)), ("c", (0, 0))]
        path = os.path.join(self.scratch, layout.source_name(""))
        # (case, the parts the pairs' entries are joined in)
        table = [
            ("one part", [",".join(pair_text(b, s) for b, s in pairs)]),
            ("a part each, and an empty one", [pair_text(b, s) for b, s in pairs] + [""]),
            ("no pair", []),
        ]

        def check(parts):
            kept = [(b, s) for b, s in pairs if any(pair_text(b, s) in p for p in parts)]
            write(path, ListedParts("/data/\xe9", parts))
            back = read(path)
            self.assertEqual((back.path, sorted(back.bases), back.sizes), ("/data/\xe9", sorted(dict(kept)), dict(kept)))
            self.assertEqual(os.path.getsize(path), size_for("/data/\xe9", sum(len(pair_text(b, s)) + 1 for b, s in kept)))
            self.assertEqual(os.path.getsize(path), size_of(listing(dict(kept), "/data/\xe9")))
        self.each_case(table, check)
