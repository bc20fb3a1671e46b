"""Claims: of runs that race for one, exactly one makes it, on a file
system with hard links and on one without; it names its holder, is let go
by its holder alone, and is taken over from a holder that is gone only
where it still names that holder."""
import errno
import os
import subprocess
import sys

import marlstone_copy
from cases import TableTest, ended_within
from marlstone_copy import host
from marlstone_copy.formats import claims
from marlstone_copy.formats.claims import Holder

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(marlstone_copy.__file__)))
DEAD_PID = 4194002      # a pid no process here has

# Waits for the start file, then races for the claim; says whether it won.
RACER = r'''
import os, sys, time
from marlstone_copy.formats import claims
start, claim = sys.argv[1:3]
deadline = time.time() + 60
while not os.path.exists(start) and time.time() < deadline:
    time.sleep(0.001)
sys.stdout.write("won" if claims.make(claim) else "lost")
'''


class ClaimTest(TableTest):

    def claim_path(self):
        return os.path.join(self.scratch, "claim-join")

    def test_a_claim_is_made_once_and_names_its_holder(self):
        path = self.claim_path()
        self.assertTrue(claims.make(path))
        self.assertFalse(claims.make(path))
        self.assertFalse(claims.make(path, Holder("elsewhere", 7, "b")))
        self.assertEqual(claims.holder_of(path), (True, Holder.this_process()))
        self.assertEqual(os.listdir(self.scratch), ["claim-join"])

    def test_of_runs_racing_for_a_claim_exactly_one_makes_it(self):
        start, path = os.path.join(self.scratch, "start"), self.claim_path()
        racers = [subprocess.Popen([sys.executable, "-c", RACER, start, path], stdout=subprocess.PIPE,
                                   env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT)) for _ in range(8)]
        open(start, "wb").close()
        said = sorted(ended_within(racer, 60) for racer in racers)
        self.assertEqual(said, ["lost"] * 7 + ["won"])
        stands, holder = claims.holder_of(path)
        self.assertTrue(stands and holder.on_this_machine() and holder.pid != os.getpid())

    def test_without_hard_links_an_exclusive_create_makes_it(self):
        path = self.claim_path()
        real = getattr(os, "link", None)

        def refused(source, target):
            raise OSError(errno.EPERM, "Operation not permitted")
        os.link = refused
        try:
            self.assertTrue(claims.make(path))
            self.assertFalse(claims.make(path))
        finally:
            if real is None:
                del os.link
            else:
                os.link = real
        self.assertEqual(claims.holder_of(path), (True, Holder.this_process()))
        self.assertEqual(os.listdir(self.scratch), ["claim-join"])

    def test_a_claim_is_let_go_by_its_holder_alone(self):
        path = self.claim_path()
        claims.make(path)
        self.assertFalse(claims.let_go(path, Holder("elsewhere", 7, "b")))
        self.assertTrue(os.path.exists(path))
        self.assertTrue(claims.let_go(path))
        self.assertFalse(os.path.exists(path))
        self.assertFalse(claims.let_go(path))

    def test_a_claim_is_taken_over_only_from_the_holder_judged_gone(self):
        path = self.claim_path()
        gone = Holder(host.host_name(), DEAD_PID, host.boot_id())
        claims.make(path, gone)
        self.assertTrue(gone.gone())
        # Another run took it over first: this one finds that one holding.
        other = Holder("another-machine", 7, "another-boot")
        self.assertTrue(claims.take_over(path, gone, other))
        self.assertFalse(claims.take_over(path, gone))
        self.assertEqual(claims.holder_of(path), (True, other))
        self.assertEqual(os.listdir(self.scratch), ["claim-join"])

    def test_whose_holder_is_known_gone(self):
        table = [
            ("a process of this machine that lives", Holder(host.host_name(), os.getpid(), host.boot_id()), False),
            ("one that ended", Holder(host.host_name(), DEAD_PID, host.boot_id()), True),
            ("one of a boot before", Holder(host.host_name(), os.getpid(), "another-boot"), True),
            ("one of another machine", Holder("another-machine", DEAD_PID, "another-boot"), False),
        ]
        self.each_case(table, lambda holder, gone: self.assertEqual(holder.gone(), gone))

    def test_a_claim_still_being_made_names_no_holder(self):
        path = self.claim_path()
        open(path, "wb").close()
        self.assertEqual(claims.holder_of(path), (True, None))
        self.assertFalse(claims.make(path))
