"""The durable points beside a job: a thread that syncs what the job has
copied now and then, each point journaled by the job's own thread as it
draws its next name; and a stop that lands as that thread starts, which
stays the job's stop."""
import os
import threading
import time

from cases import TableTest
from marlstone_copy.formats import layout
from marlstone_copy.run import names
from marlstone_copy.run.names import DurablePoints

DEADLINE = 30.0


class FakeJournal(object):
    """What the points ask of a journal: DST, and the points marked."""

    def __init__(self, dst):
        self.dst, self.marked = dst, []

    def mark_durable(self, name):
        self.marked.append(name)


class StoppedAsItStarts(threading.Thread):
    """A thread whose start is cut short by a stop, before it runs."""

    def start(self):
        raise KeyboardInterrupt()


class DurablePointsTest(TableTest):

    def setUp(self):
        TableTest.setUp(self)
        for folder in layout.pair_folders(self.scratch):
            os.makedirs(folder)
        self.saved = names.FIRST_AFTER
        names.FIRST_AFTER = 0.01

    def tearDown(self):
        names.FIRST_AFTER = self.saved
        TableTest.tearDown(self)

    def test_a_point_covers_the_names_given_before_it_and_is_journaled_by_the_job(self):
        journal = FakeJournal(self.scratch)
        points = DurablePoints(journal)
        given = ["%08x" % k for k in range(5)]
        for name in given[:3]:
            points.now_and_then(name)
        deadline = time.time() + DEADLINE
        while points.covered is None and time.time() < deadline:
            time.sleep(0.01)
        self.assertIn(points.covered, given[:3])
        self.assertEqual(journal.marked, [])     # the thread journals nothing itself
        points.now_and_then(given[3])
        points.end()
        self.assertEqual(len(journal.marked), 1)
        self.assertIn(journal.marked[0], given[:3])
        self.assertFalse(points._thread.is_alive())

    def test_a_stop_as_the_thread_starts_is_the_jobs_and_the_end_says_nothing(self):
        real = names.threading.Thread
        names.threading.Thread = StoppedAsItStarts
        try:
            points = DurablePoints(FakeJournal(self.scratch))
            self.assertRaises(KeyboardInterrupt, points.now_and_then, "00000001")
        finally:
            names.threading.Thread = real
        points.end()        # raises nothing: the stop is what the job reports
        self.assertIsNone(points.covered)
