"""The one driver of every run: a plan (run/plans.py) carried out through
one sequence of phases, each entered in the run's state so that a signal
at any moment ends the run with the summary of where it was:

    check, (a dry run stops here), hold, journal, job or jobs (with the
    fold of their stages), passes, durable finish, settle, outcome

A job that failed ends with its Stop; the passes still carry through what
it recorded (for the plans that ask it); a signal outside the job's steps
ends with the phase's summary.  Whatever way it ends, the driver returns
one Outcome, which the command line renders once."""
import sys
import time

from marlstone_copy.formats.rename_list import RenameList
from marlstone_copy.outcome import outcome
from marlstone_copy.outcome.outcome import Outcome
from marlstone_copy.run import phases, signals


def carry_out(plan, run):
    """Carries out plan for the run whose state is run; returns its Outcome."""
    run.dst, run.prefix = plan.destination()
    try:
        try:
            ended = _sequence(plan, run)
        finally:
            plan.release(run)
    except BaseException:
        if run.stops.first is None:
            raise
        return stopped(plan, run)
    if run.stops.first is not None and not run.stops.reported:
        return stopped(plan, run)
    return ended


def _sequence(plan, run):
    run.enter(plan.check_phase())
    ended = plan.check(run)
    if ended is not None:
        return ended
    if getattr(plan.options, "dry_run", False):
        return plan.dry_run(run)
    ended = plan.hold(run)
    if ended is not None:
        return ended
    journal = plan.journal(run)
    started = time.time()
    try:
        end = plan.copy(run, journal)
        if isinstance(end, Outcome):
            return end
        return _after(plan, run, end, time.time() - started, journal)
    finally:
        journal.close()


def _after(plan, run, end, seconds, journal):
    """What follows the copying's end (a run.job.RunEnd): the end of a job
    that failed, the passes over the run's records; for one that
    succeeded, all it wrote put on disk, its journal settled and how it
    ended."""
    if end.failed and end.outside_steps:
        raise end.stop_signal       # a signal as the job started or ended, outside its steps
    unwritten = _flush_output()
    if end.failed:
        if end.stop_signal is not None:     # a signal stopped the job at its step
            run.stops.reported = True
        failure = plan.failure(run, end)
        if not end.interrupted() and end.made_list and plan.passes_after_failure:
            plan.passes(run, end)
        return failure
    if unwritten is not None:
        return plan.outcome(outcome.UNWRITTEN, unwritten=unwritten)
    plan.passes(run, end)
    run.enter(phases.FINISH)
    plan.finish(run, end)
    plan.settle(run, journal, end)
    return plan.done(run, end, seconds)


def _flush_output():
    """The progress lines out before what follows; the words of the error
    where standard output could not be written, else None."""
    try:
        sys.stdout.flush()
    except EnvironmentError as e:
        return e.strerror or str(e)
    return None


def stopped(plan, run):
    """The Outcome of a run that a signal stopped outside the job: its own
    hidden folders and a stage it was making removed first.  Every later
    signal is ignored meanwhile."""
    stop, phase = run.stops.first, run.phase
    plan.clean_up(run)
    facts = {"phase": phase.words(), "signal": signals.what_stopped(stop)}
    if not phase.copies:
        facts["made"] = phase.made
    elif run.dst is not None:
        own = RenameList.of_run(run.dst, run.prefix)
        facts["recorded"] = (own.path, len(own.records))
    return plan.outcome(outcome.STOPPED, signals.exit_code(stop), **facts)


def stopped_early(run):
    """The Outcome of a run that a signal stopped as it started, before its
    plan was known."""
    stop = run.stops.first
    return Outcome("run", outcome.STOPPED, signals.exit_code(stop), phase=run.phase.words(),
                   signal=signals.what_stopped(stop), made=run.phase.made)
