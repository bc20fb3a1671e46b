"""One share of a run with --jobs, in a process of its own:
`python -m marlstone_copy.run.share_process SRC DST PREFIX SHARE LAUNCHER_PID`.
It makes its share's stage for the entries the launcher left in it (the
stage's entries file), then runs the job there, with the new names it
draws journaled in the stage's journal first; before each pair it stops,
as a signal stops the job, where the run's stop file stands (another share
failed, and put it there, or the launcher was stopped) or the launcher
that started it is gone; and it leaves how its job ended in the stage's
report (formats/share_report.py), which the launcher reads; a job that
failed puts the stop file there at once, one that succeeded clears its
stage's links to SRC's pairs before it ends.  Its progress lines go to the
stage's progress file, a line as each pair is done, for the launcher to
count, a block at a time."""
import sys
import time

from marlstone_copy import host
from marlstone_copy.formats.journal import Journal
from marlstone_copy.formats.stage import Stage
from marlstone_copy.run import signals, staging
from marlstone_copy.outcome.stop import Stop
from marlstone_copy.run.job import RunEnd, run_job
from marlstone_copy.run.sizes import copied_bytes
from marlstone_copy.run.state import RunState

PACE = 0.05     # seconds: how often the launcher sees the share's progress


class PacedLines(object):
    """The job's standard output in a share, its stage's progress file: its
    lines reach the launcher at most every PACE seconds, a block at a time,
    not a write (and a wake-up of the launcher) per line, which costs a
    share about a third of its time per pair."""

    def __init__(self, f):
        self.f = f
        self.softspace = 0      # the print statement's state, which the job keeps here
        self._due = 0.0

    def write(self, text):
        self.f.write(text)
        now = time.time()
        if now >= self._due:
            self.f.flush()
            self._due = now + PACE

    def flush(self):
        self.f.flush()


class RunStopped(KeyboardInterrupt):
    """The run asked its shares to stop, or its launcher is gone."""


def stop_check(stage, launcher_pid):
    """The check made before each pair: raises RunStopped to stop there."""
    def check():
        if stage.asked_to_stop():
            raise RunStopped("the run stopped")
        if not host.parent_lives(launcher_pid):
            raise RunStopped("its launcher is gone")
    return check


def report_of(end, copied=None):
    """How the job ended, as the stage's report says it; copied: the bytes
    of the pairs a job that succeeded copied, for the closing line, counted
    by each share at once with the others."""
    failed = end.failed
    asked = failed and isinstance(end.exception, RunStopped)
    report = {"failed": failed, "asked": asked}
    if copied is not None:
        report["bytes"] = copied
    if failed:
        report["stop"] = end.stop.as_dict()
        report["exit"] = end.exit_code if end.interrupted() and not asked else 1
        report["traceback"] = end.traceback
    return report


def main(argv=None):
    run = RunState()
    signals.catch(run)
    src, dst, prefix, share, launcher_pid = (argv or sys.argv)[1:6]
    stage = Stage(dst, prefix, int(share))
    try:
        journal = Journal(dst, prefix, stage.journal_path)
        journal.begin_run(fresh=True)
        entries, reach = stage.take_entries()
        staging.make(stage, src, entries, reach)
    except KeyboardInterrupt as e:
        # Stopped before its job: quietly, the stop in its report; its
        # launcher, which a signal to the whole group stopped too, gives
        # the one summary.
        stage.write_report(report_of(RunEnd(stop=Stop(None, signals.what_stopped(e), 0, None),
                                            exit_code=signals.exit_code(e), exception=e)))
        return signals.exit_code(e)
    sys.stdout = PacedLines(open(stage.progress_path, "wb", 1 << 16))
    end = run_job(run, stage.src, stage.job_dst, prefix, journal if journal.began else None, len(entries),
                  stop_check(stage, int(launcher_pid)), stage=stage)
    signals.ignore(run)     # its job has ended: a stop now changes nothing
    if end.failed and not isinstance(end.exception, RunStopped):
        # The other shares stop at their next pair now, not once the
        # launcher has seen this one end.
        stage.ask_to_stop()
    try:
        sys.stdout.flush()      # the last lines, for the launcher's count
    except EnvironmentError:
        pass                    # a launcher gone: the report tells the rest
    if end.failed:
        end.state.close_list()
    journal.close()
    stage.write_report(report_of(end, None if end.failed else copied_bytes(src, entries)))
    if not end.failed:
        # The shares clear their links at once; the launcher's fold finds
        # only their records and folders left (a kill meanwhile leaves
        # part of them, which a stage's removal takes as it finds it).
        staging.remove_source_links(stage)
    return 0 if not end.failed else 1


if __name__ == "__main__":
    sys.exit(main())
