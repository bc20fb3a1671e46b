"""The stop signals within one process: the first one stops it, a block
held whole waits for its end, later ones are ignored, and one ignored from
the start stays ignored.  POSIX only: the Windows host's os.kill ends the
process it is given."""
import os
import signal
import unittest

from marlstone_copy.outcome import exit_codes
from marlstone_copy.run import signals as stop_signals
from marlstone_copy.run.state import RunState


@unittest.skipUnless(hasattr(signal, "SIGHUP"), "no POSIX signals to send to this process")
class StopSignalsTest(unittest.TestCase):

    def setUp(self):
        names = ("SIGINT", "SIGTERM", "SIGHUP")
        saved = dict((getattr(signal, n), signal.getsignal(getattr(signal, n))) for n in names)
        self.run = RunState()

        def restore():
            for signum, handler in saved.items():
                signal.signal(signum, handler)
        self.addCleanup(restore)

    def test_the_first_signal_stops_and_later_ones_are_ignored(self):
        stop_signals.catch(self.run)
        with self.assertRaises(stop_signals.Stopped) as raised:
            os.kill(os.getpid(), signal.SIGTERM)
            for _ in range(1000):     # the handler runs between two bytecodes
                pass
        self.assertEqual(stop_signals.exit_code(raised.exception), exit_codes.for_signal(signal.SIGTERM))
        os.kill(os.getpid(), signal.SIGINT)
        os.kill(os.getpid(), signal.SIGHUP)
        for _ in range(1000):
            pass
        self.assertIs(self.run.stops.first, raised.exception)
        self.assertEqual(signal.getsignal(signal.SIGINT), signal.SIG_IGN)

    def test_a_held_block_runs_to_its_end_before_the_stop(self):
        stop_signals.catch(self.run)
        done = []
        with self.assertRaises(KeyboardInterrupt) as raised:
            with stop_signals.held(self.run):
                os.kill(os.getpid(), signal.SIGINT)
                for k in range(1000):
                    done.append(k)
        self.assertEqual(len(done), 1000)
        self.assertEqual(stop_signals.exit_code(raised.exception), exit_codes.INTERRUPTED)
        self.assertEqual(stop_signals.what_stopped(raised.exception), "KeyboardInterrupt")

    def test_a_signal_ignored_from_the_start_stays_ignored(self):
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        stop_signals.catch(self.run)
        os.kill(os.getpid(), signal.SIGHUP)
        for _ in range(1000):
            pass
        self.assertIsNone(self.run.stops.first)
        self.assertEqual(signal.getsignal(signal.SIGHUP), signal.SIG_IGN)
