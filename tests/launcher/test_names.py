"""The names a run draws: the drawer's time-based UUIDs as the host makes
them, on lanes that processes drawing at once never share; the names DST
holds, listed once, whatever their case; and a drawer that journals only
the names free in DST, handing out every one it drew."""
import os
import uuid

from cases import TableTest
from marlstone_copy.formats import layout
from marlstone_copy.run.names import Draws, NameDrawer, taken_names
from marlstone_copy.run.time_uuids import TimeUUIDs, host_uuid1, lanes_of


def fields(u):
    return u.time_low, u.time, u.clock_seq, u.node, u.version


class FakeJournal(object):
    """What a drawer asks of its journal: DST, the prefix, the names added."""

    def __init__(self, dst, prefix):
        self.dst, self.prefix, self.added = dst, prefix, []

    def add_names(self, names):
        self.added += list(names)


class TimeUUIDsTest(TableTest):

    def test_each_lane_draws_times_of_its_own_in_order(self):
        # (case, shares drawing at once)
        table = [("one process", 1), ("seven shares", 7), ("eight shares", 8), ("nine shares", 9)]

        def check(shares):
            drawn = {}
            for share in range(shares):
                lane, lanes = lanes_of(share, shares)
                draw = TimeUUIDs(lane, lanes)
                got = [fields(draw()) for _ in range(300)]
                times = [t for _, t, _, _, _ in got]
                self.assertEqual(times, sorted(set(times)))
                self.assertEqual(set((s, n, v) for _, _, s, n, v in got), set([(got[0][2], uuid.getnode(), 1)]))
                if lanes > 1:
                    self.assertEqual(set(low % lanes for low, _, _, _, _ in got), set([lane]))
                drawn[share] = set(low for low, _, _, _, _ in got)
            lows = [low for found in drawn.values() for low in found]
            self.assertEqual(len(lows), len(set(lows)))
        self.each_case(table, check)

    def test_only_the_hosts_own_uuid1_is_drawn_in_its_place(self):
        def uuid1():
            return uuid.UUID(int=1)
        table = [("the host's", uuid.uuid1, True), ("a test's stand-in", uuid1, False),
                 ("a lambda", lambda: uuid.UUID(int=2), False)]
        self.each_case(table, lambda call, own: self.assertEqual(host_uuid1(call), own))


class TakenNamesTest(TableTest):

    def make(self, names):
        dst = os.path.join(self.scratch, "dst")
        for rel in names:
            path = os.path.join(dst, rel)
            if not os.path.isdir(os.path.dirname(path)):
                os.makedirs(os.path.dirname(path))
            open(path, "wb").close()
        return dst

    def test_the_new_names_that_dst_holds_whatever_their_case(self):
        dst = self.make([os.path.join(layout.ANNOTATIONS, n) for n in ("1a2b3c4d.xml", "5E6F7A8B.XML", "notes.xml",
                                                                      "p_99999999.xml", "0000000a.jpg")] +
                        [os.path.join(layout.IMAGES, n) for n in ("0badcafe.jpg", "0badcafe.jpeg")])
        # (case, prefix, the names taken)
        table = [
            ("no prefix", "", set(["1a2b3c4d", "5e6f7a8b", "0badcafe"])),
            ("a prefix", "p_", set(["p_99999999"])),
            ("one that no file bears", "q_", set()),
        ]
        self.each_case(table, lambda prefix, taken: self.assertEqual(taken_names(dst, prefix), taken))

    def test_folders_not_made_yet_hold_nothing(self):
        self.assertEqual(taken_names(os.path.join(self.scratch, "none"), ""), set())

    def test_a_drawer_journals_the_free_names_and_gives_out_all(self):
        lows = [0x1a2b3c4d, 0x5e6f7a8b, 0x0c0ffee0] + [0x10000000 + k for k in range(100)]
        drawn = [uuid.UUID(fields=(low, 0, 0x1000, 0x80, 0, 1)) for low in lows]
        calls = iter(drawn)
        journal = FakeJournal(self.scratch, "")
        drawer = NameDrawer(journal, lambda: next(calls), 3, draws=Draws(taken=set(["5e6f7a8b"])))
        given = [drawer() for _ in range(3)]
        self.assertEqual(given, drawn[:3])
        # A batch drawn ahead: the three expected and a few more.
        batch = ["%08x" % low for low in lows[:len(journal.added) + 1]]
        self.assertEqual(journal.added, [n for n in batch if n != "5e6f7a8b"])
        self.assertTrue(3 < len(batch) < len(lows))
