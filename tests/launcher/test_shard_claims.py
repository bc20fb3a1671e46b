"""The claims of a run of shards, as the shards meet them: a share's or the
join's claim is made where free, taken over from a holder known gone, and
refused while its holder may live, unless a machine known to be gone is
taken over; and the stage folder that a join empties goes whole, with what
a stopped claim left half made."""
import os
import subprocess
import sys

from cases import TableTest
from marlstone_copy import host
from marlstone_copy.formats import claims, layout
from marlstone_copy.formats.claims import Holder
from marlstone_copy.formats.stage import Stage
from marlstone_copy.run import shards, staging

DEAD_PID = 4194002      # a pid no process here has
LIVE_PID = "live"       # a child of the test's own, living while the test runs


def this_machine(pid):
    return Holder(host.host_name(), pid, host.boot_id())


ELSEWHERE = Holder("node-elsewhere", 7, "another-boot")

# (case, who holds the claim first or None, take_over, whether this run
# gets it, the holder it names after)
CLAIMS = [
    ("free", None, False, True, "this"),
    ("held by this process", "this", False, True, "this"),
    ("held by a process of this machine that ended", this_machine(DEAD_PID), False, True, "this"),
    ("held in an earlier boot of this machine", Holder(host.host_name(), LIVE_PID, "an-earlier-boot"), False,
     True, "this"),
    ("held by a live process of this machine", this_machine(LIVE_PID), False, False, "first"),
    ("held on another machine", ELSEWHERE, False, False, "first"),
    ("held on another machine, taken over", ELSEWHERE, True, True, "this"),
]


class ShardClaimTest(TableTest):

    def live_pid(self):
        """A process of this machine that lives until the test ends, and
        not this one (the only pid every host shows as living)."""
        child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(120)"])
        self.addCleanup(child.wait)
        self.addCleanup(child.kill)
        return child.pid

    def test_a_claim_is_made_taken_over_or_refused_by_its_holder(self):
        live = self.live_pid()

        def check(first, take_over, gets, after):
            if isinstance(first, Holder) and first.pid == LIVE_PID:
                first = Holder(first.machine, live, first.boot)
            path = os.path.join(self.scratch, "claim-%d" % len(os.listdir(self.scratch)))
            first = Holder.this_process() if first == "this" else first
            if first is not None:
                self.assertTrue(claims.make(path, first))
            got, holder = shards.claim(path, take_over)
            self.assertEqual(got, gets)
            self.assertEqual(holder, None if gets else first)
            self.assertEqual(claims.holder_of(path), (True, Holder.this_process() if after == "this" else first))
            self.assertEqual(shards.lives(path), True)
        self.each_case(CLAIMS, check)

    def test_a_claim_lives_while_it_stands_with_a_holder_not_known_gone(self):
        path = os.path.join(self.scratch, "claim")
        self.assertFalse(shards.lives(path))
        claims.make(path, this_machine(DEAD_PID))
        self.assertFalse(shards.lives(path))
        os.unlink(path)
        claims.make(path, ELSEWHERE)
        self.assertTrue(shards.lives(path))

    def test_the_words_name_the_holder_and_its_machine_where_it_is_another(self):
        self.assertEqual(shards.held_by_words(ELSEWHERE), "pid 7 on node-elsewhere")
        self.assertEqual(shards.held_by_words(this_machine(12)), "pid 12 on this machine")

    def test_an_emptied_shards_folder_goes_with_its_claim_and_what_a_stopped_claim_left(self):
        folder = Stage(os.path.join(self.scratch, "dst"), "")
        host.make_folders(folder.folder)
        for name in (layout.STAGE_STOP, layout.STAGE_SOURCE, layout.STAGE_SHARES,
                     layout.STAGE_JOIN_CLAIM + layout.PART + ".0123abcd"):
            open(os.path.join(folder.folder, name), "wb").close()
        self.assertTrue(claims.make(folder.join_claim_path))
        let_go = []

        staging.remove_shards_folder(folder, lambda: let_go.append(claims.let_go(folder.join_claim_path)))

        self.assertEqual(let_go, [True])
        self.assertFalse(os.path.lexists(folder.folder))
        staging.remove_shards_folder(folder, lambda: None)      # gone already: no fault
