"""marlstone-copy's entry: the standard descriptors claimed and the stop
signals caught first of all, the options read, a standard output closed
at start-up refused where the command writes there, the plan the options
ask for carried out by the one driver, and how it ended rendered once
(and, with --report, written as a document); the exit code.  Every message
but the passing lines of --check and --verify goes to standard error, one
line each, so that standard output carries the job's progress lines
alone."""
import sys

from marlstone_copy.cli import render, streams
from marlstone_copy.cli.options import parse
from marlstone_copy.formats import report
from marlstone_copy.formats.words import PROG, escape_controls
from marlstone_copy.outcome import exit_codes
from marlstone_copy.run import signals
from marlstone_copy.run.driver import carry_out, stopped_early
from marlstone_copy.run.fresh import Fresh
from marlstone_copy.run.resumed import Resumed
from marlstone_copy.run.shards import Join, Shard
from marlstone_copy.run.state import RunState
from marlstone_copy.run.verifying import Verify


def say(text):
    """One message line on standard error."""
    sys.stderr.write("%s: %s\n" % (PROG, escape_controls(text)))


def plan_of(options):
    """The plan the options ask for."""
    if options.verify:
        return Verify(options, say)
    if options.join_shards:
        return Join(options, say)
    if options.shard:
        return Shard(options, say)
    if options.resume:
        return Resumed(options, say)
    return Fresh(options, say)


def main(argv=None):
    """The command, and its exit code."""
    closed = streams.claim()
    run = RunState()
    signals.catch(run)
    try:
        options = parse(argv)
        refusal = streams.closed_output_refusal(options, closed)
        if refusal:
            say(refusal)
            return exit_codes.FAILED
        ended = carry_out(plan_of(options), run)
    except EnvironmentError as e:       # --help or --version that cannot be written
        if run.stops.first is not None:
            return _stopped_early(run)
        say(streams.unwritten(e))
        return exit_codes.FAILED
    except BaseException:
        if run.stops.first is None:
            raise
        return _stopped_early(run)
    signals.ignore(run)     # the run is done: its lines are never cut short
    code = render.render(ended, say, streams.passing_output(options), options.all_findings,
                         sys.stderr if options.traceback else None)
    if options.report is not None and not report.write(options.report, ended, code, say):
        code = exit_codes.FAILED
    return code


def _stopped_early(run):
    """A signal as the command started, before any plan: its summary."""
    signals.ignore(run)
    return render.render(stopped_early(run), say, sys.stdout)
