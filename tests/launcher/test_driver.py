"""The one driver: a plan's phases in their one order, and how each way a
run ends comes out of it, tried with a plan that only notes what it is
asked (no job runs): a check that refuses stops before the hold, a dry run
after the check, a copying that failed gives the failure with its passes
(not after an interrupt), one that succeeded goes through the passes, the
finish and the settling to its end, and a signal outside the job's steps
ends the run with the summary of the phase it was in, its clean-up first."""
import unittest

from cases import TableTest
from marlstone_copy.outcome import outcome
from marlstone_copy.outcome.outcome import Outcome
from marlstone_copy.outcome.stop import Stop
from marlstone_copy.run import phases, signals
from marlstone_copy.run.driver import carry_out
from marlstone_copy.run.job import RunEnd
from marlstone_copy.run.plans import NoJournal, Plan
from marlstone_copy.run.state import RunState


class Options(object):
    dst, prefix, dry_run, check, traceback = "d", "", False, False, False


class Signal(object):
    """A stop signal that reaches the run at a phase, as its handler raises it."""

    def __init__(self, name):
        self.name = name

    def arrive(self, run):
        run.stops.first = signals.Stopped(15, self.name)
        raise run.stops.first


class NotedPlan(Plan):
    """A plan that notes each phase it is asked for; `ends` says where it
    ends the run: {phase: an Outcome, a RunEnd or a Signal}."""

    def __init__(self, ends):
        Plan.__init__(self, Options(), lambda text: None)
        self.ends, self.asked = ends, []

    def _at(self, run, name, default=None):
        self.asked.append(name)
        found = self.ends.get(name, default)
        if isinstance(found, Signal):
            found.arrive(run)
        if callable(found):
            return found(run)
        return found

    def check(self, run):
        return self._at(run, "check")

    def dry_run(self, run):
        return self._at(run, "dry run", self.outcome(outcome.DRY_RUN, plan={}))

    def hold(self, run):
        return self._at(run, "hold")

    def journal(self, run):
        self._at(run, "journal")
        return NoJournal()

    def copy(self, run, journal):
        run.enter(phases.JOB)
        return self._at(run, "copy", RunEnd(count=1, list_path="d/rename.txt"))

    def passes(self, run, end):
        run.enter(phases.Phase("in a pass"))
        self._at(run, "passes")

    def finish(self, run, end):
        run.enter(phases.FINISH)
        self._at(run, "finish")

    def settle(self, run, journal, end):
        self._at(run, "settle")

    def done(self, run, end, seconds):
        return self._at(run, "done", self.outcome(outcome.DONE, pairs=end.count))

    def recorded_after(self, end):
        return ("d/rename.txt", 0)

    def clean_up(self, run):
        self.asked.append("clean up")


REFUSED = Outcome("run", outcome.NOT_STARTED, findings=[("s", "no")], refusals=[])
FAILED_END = RunEnd(stop=Stop(46, "IOError: x", 0, 3), exit_code=1, count=3)
INTERRUPTED_END = RunEnd(stop=Stop(46, "KeyboardInterrupt", 0, 3), exit_code=130, count=3)
EVERY_PHASE = ["check", "hold", "journal", "copy", "passes", "finish", "settle", "done"]

# (case, where the plan ends, the phases asked in order, the kind of end)
SEQUENCES = [
    ("a run that succeeds", {}, EVERY_PHASE, outcome.DONE),
    ("a check that refuses", {"check": REFUSED}, ["check"], outcome.NOT_STARTED),
    ("a hold that refuses", {"hold": REFUSED}, ["check", "hold"], outcome.NOT_STARTED),
    ("a copying that fails", {"copy": FAILED_END}, ["check", "hold", "journal", "copy", "passes"], outcome.FAILED),
    ("an interrupted copying", {"copy": INTERRUPTED_END}, ["check", "hold", "journal", "copy"], outcome.FAILED),
    ("a copying that cannot begin", {"copy": Outcome("resume", outcome.REFUSED, refusal="no")},
     ["check", "hold", "journal", "copy"], outcome.REFUSED),
]


class DriverTest(TableTest):

    def test_each_end_comes_after_its_phases_alone(self):
        def check(ends, asked, kind):
            plan = NotedPlan(ends)
            ended = carry_out(plan, RunState())
            self.assertEqual((plan.asked, ended.kind), (asked, kind))
        self.each_case(SEQUENCES, check)

    def test_a_dry_run_stops_after_the_check(self):
        plan = NotedPlan({})
        plan.options.dry_run = True
        try:
            ended = carry_out(plan, RunState())
        finally:
            plan.options.dry_run = False
        self.assertEqual((plan.asked, ended.kind), (["check", "dry run"], outcome.DRY_RUN))

    def test_a_failure_names_its_stop_and_what_is_recorded(self):
        ended = carry_out(NotedPlan({"copy": FAILED_END}), RunState())
        self.assertEqual((ended.stop, ended.recorded, ended.exit_code), (FAILED_END.stop, ("d/rename.txt", 0), 1))

    def test_a_signal_outside_the_steps_ends_with_its_phase_after_the_clean_up(self):
        plan = NotedPlan({"finish": Signal("SIGTERM")})
        ended = carry_out(plan, RunState())
        self.assertEqual(plan.asked, EVERY_PHASE[:-2] + ["clean up"])
        self.assertEqual((ended.kind, ended.phase, ended.signal, ended.exit_code),
                         (outcome.STOPPED, "after the job, before the closing line", "SIGTERM", 143))

    def test_a_signal_before_the_job_says_what_was_made(self):
        plan = NotedPlan({"check": Signal("SIGHUP")})
        ended = carry_out(plan, RunState())
        self.assertEqual((ended.phase, ended.made), ("in the check, before the job started", "nothing was made"))

    def test_a_stop_at_the_job_s_step_is_the_job_s_summary_not_the_phase_s(self):
        def stopped_at_step(run):
            run.stops.first = signals.Stopped(15, "SIGTERM")
            return RunEnd(stop=Stop(46, "SIGTERM", 1, 3), exit_code=143, stop_signal=run.stops.first, count=3)
        ended = carry_out(NotedPlan({"copy": stopped_at_step}), RunState())
        self.assertEqual((ended.kind, ended.exit_code, ended.signal), (outcome.FAILED, 143, "SIGTERM"))


if __name__ == "__main__":
    unittest.main()
