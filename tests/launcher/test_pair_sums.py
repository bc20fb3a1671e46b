"""The check's sums of the pairs that pass: summed in parts, as the shares
of a run sum theirs, and merged, they are what one process sums over the
whole listing, the last of the longest base names included."""
import json
import os

from cases import TableTest
from marlstone_copy.check.pair_sums import OVER_LIMIT, PairSums, Sizing
from marlstone_copy.check.source import Pair
from marlstone_copy.formats import layout

# (entry, annotation bytes, image bytes), in listing order: base names of
# two longest lengths in several places, sizes around a block of 4096.
LISTING = [("a.xml", 10, 4096), ("long_one.xml", 4097, 1), ("bb.xml", 0, 0), ("long_two.xml", 300, 9000),
           ("c.xml", 800, 600), ("long_six.xml", 5000, 12), ("dd.xml", 4095, 4097), ("e.xml", 1, 1)]


def pairs():
    for entry, xml_size, jpg_size in LISTING:
        base = os.path.splitext(entry)[0]
        xml, jpg = layout.pair_paths("/s", base)
        yield Pair(entry, base, xml, xml_size, jpg, jpg_size)


def summed(sizing, parts):
    """The sums of the pairs split into parts (every parts-th pair, as a
    share takes its own), each summed apart and merged."""
    whole = list(pairs())
    entries = [p.entry for p in whole]
    merged = PairSums(sizing)
    for k in range(parts):
        part = PairSums(sizing)
        for p in whole[k::parts]:
            part.add(p)
        merged.merge(PairSums.from_state(sizing, part.state()), entries.index)
    return merged


def figures(sums):
    state = sums.state()
    for key in ("beside", "over_limit", "bases"):
        if state.get(key) is not None:
            state[key] = sorted(state[key])
    # The listing's entries, whatever parts they were joined in.
    state["listing_parts"] = sorted(json.loads("[" + ",".join(p for p in state["listing_parts"] if p) + "]"))
    return state


BLOCKS = {layout.XML: 4096, layout.JPG: 512}
# (case, the Sizing)
SIZINGS = [
    ("the job alone", Sizing("/d", "")),
    ("blocks of the devices", Sizing("/d", "p_", blocks=BLOCKS)),
    ("the annotations pass", Sizing("/d", "", growth=40, beside=3, blocks=BLOCKS)),
    ("a file-size limit", Sizing("/d", "", limit=4096)),
    ("the split lists' names", Sizing("/d", "", keep_bases=True)),
]


class PairSumsTest(TableTest):

    def test_parts_merged_sum_as_the_whole(self):
        def check(sizing):
            whole = summed(sizing, 1)
            for parts in (2, 3, 8):
                self.assertEqual(figures(summed(sizing, parts)), figures(whole), parts)
        self.each_case(SIZINGS, check)

    def test_the_whole_holds_what_its_pairs_ask(self):
        sums = summed(Sizing("/d", "", beside=2, blocks=BLOCKS, limit=4096), 1)
        self.assertEqual((sums.count, sums.bytes), (8, sum(x + j for _, x, j in LISTING)))
        # The last of the longest base names in the listing, and what a
        # room check rounds: each copy to whole blocks of its device.
        self.assertEqual(sums.longest_base(), "long_six")
        self.assertEqual(sums.needs, [sum(-(-x // 4096) * 4096 for _, x, _ in LISTING),
                                      sum(-(-j // 512) * 512 for _, _, j in LISTING)])
        self.assertEqual(sorted(sums.beside), [4097, 5000])
        self.assertEqual(sorted(sums.over_limit), sorted(
            (path, "%d bytes, %s" % (size, OVER_LIMIT % 4096))
            for p in pairs() for path, size in ((p.xml, p.xml_size), (p.jpg, p.jpg_size)) if size > 4096))
