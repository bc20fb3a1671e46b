"""One share of a run with --jobs, in a process of its own: forked from the
launcher where the host forks (forked_share: it checks its pairs first and
sends what it found up, then copies once the launcher says go), or started
afresh elsewhere (`python -m marlstone_copy.run.share_process SRC DST
PREFIX SHARE LAUNCHER_PID`, taking its entries from its stage's entries
file).  Either way its job (run_share) runs in its stage, whose destination
folders lead into DST's, walking the entries it was handed from SRC itself
(run/listing.py), with the new names it draws journaled in the stage's
journal first; before each pair it stops, as a signal stops the job, where
the run's stop file stands (another share failed, and put it there, or the
launcher was stopped) or the launcher that started it is gone; and it
leaves how its job ended in the stage's report (formats/share_report.py),
which the launcher reads; a job that failed puts the stop file there at
once.  Its progress lines go to the stage's progress file, a line as each
pair is done, for the launcher to count, a block at a time."""
import os
import sys
import time

from marlstone_copy import host
from marlstone_copy.formats import layout, share_report
from marlstone_copy.formats.journal import Journal
from marlstone_copy.formats.rename_list import whole_record_lines
from marlstone_copy.formats.stage import Stage
from marlstone_copy.run import signals, staging
from marlstone_copy.outcome.stop import Stop
from marlstone_copy.run.job import RunEnd, run_job
from marlstone_copy.run.listing import handed_listing
from marlstone_copy.run.names import Draws, taken_names
from marlstone_copy.run.time_uuids import lanes_of
from marlstone_copy.run.sizes import copied_bytes
from marlstone_copy.run.state import RunState

PACE = 0.05     # seconds: how often the launcher sees the share's progress
UNLISTED = object()     # DST not listed for the names taken there
# The file a share's command line names, as `python -m` names it.
SHARE_FILE = os.path.splitext(os.path.abspath(__file__))[0] + ".py"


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


def report_of(end, copied=None, records=None):
    """How the job ended, as the stage's report says it; copied: the bytes
    of the pairs a job that succeeded copied, for the closing line, counted
    by each share at once with the others; records: how many whole records
    its list holds (formats/rename_list.whole_record_lines), for the fold."""
    failed = end.failed
    asked = failed and isinstance(end.exception, RunStopped)
    report = {"failed": failed, "asked": asked, "records": records}
    if copied is not None:
        report["bytes"] = copied
    if failed:
        report["stop"] = end.stop.as_dict()
        report["exit"] = end.exit_code if end.interrupted() and not asked else 1
        report["traceback"] = end.traceback
    return report


def holds_nothing(path):
    """Whether the file at path stands, empty."""
    try:
        return os.path.getsize(path) == 0
    except OSError:
        return False


def run_share(src, dst, prefix, number, launcher_pid, entries, copied=None, taken=UNLISTED):
    """The job of share number over entries (of SRC/Annotations), in its
    stage; copied: the bytes of its pairs where its check counted them;
    taken: the names DST held when the launcher listed it (run/names.py's
    taken_names), else listed here.  Returns the process's exit code."""
    run = RunState()
    signals.catch(run)
    stage = Stage(dst, prefix, number)
    try:
        journal = Journal(dst, prefix, stage.journal_path)
        journal.begin_run(fresh=True)
        staging.make_destination(stage)
    except KeyboardInterrupt as e:
        # Stopped before its job: quietly, the stop in its report; its
        # launcher, which a signal to the whole group stopped too, gives
        # the one summary.
        stage.write_report(report_of(RunEnd(stop=Stop(None, signals.what_stopped(e), 0, None),
                                            exit_code=signals.exit_code(e), exception=e)))
        return signals.exit_code(e)
    sys.stdout = PacedLines(open(stage.progress_path, "wb", 1 << 16))
    with handed_listing(src, entries):
        end = run_job(run, src, stage.job_dst, prefix, journal if journal.began else None, len(entries),
                      stop_check(stage, launcher_pid),
                      Draws(lanes_of(number, Stage(dst, prefix).shares() or 1),
                            taken_names(dst, prefix) if taken is UNLISTED else taken))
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
    if journal.began and holds_nothing(layout.list_path(dst, prefix)) and not stage.holds_copies():
        # A run whose list holds nothing yet carries every whole record of
        # this share's list onto it, whatever way it folds.
        journal.keep_unrecorded(stage.list_path())
    if not end.failed and copied is None:
        copied = copied_bytes(src, entries)
    stage.write_report(report_of(end, None if end.failed else copied, whole_record_lines(stage.list_path(), prefix)))
    return 0 if not end.failed else 1


def forked_share(channel, src, dst, prefix, number, launcher_pid, entries, check=None, taken=UNLISTED):
    """A share forked from its launcher: check(entries), where given, gives
    (findings, PairSums) of its pairs, which it sends up; then, once the
    launcher says go, its job; taken: run_share()'s.  Nothing is made
    before go."""
    sys.argv = [SHARE_FILE, src, dst, prefix, str(number), str(launcher_pid)]
    try:
        copied = None
        if check is not None:
            findings, sums = check(entries)
            channel.send(share_report.check_message(findings, sums.state()))
            copied = sums.bytes
        if channel.receive() != share_report.GO:
            return 0        # the run was refused, or stopped, before it copied
        return run_share(src, dst, prefix, number, launcher_pid, entries, copied, taken)
    except KeyboardInterrupt as e:
        return signals.exit_code(e)


def main(argv=None):
    src, dst, prefix, share, launcher_pid = (argv or sys.argv)[1:6]
    entries = Stage(dst, prefix, int(share)).take_entries()
    return run_share(src, dst, prefix, int(share), int(launcher_pid), entries)


if __name__ == "__main__":
    sys.exit(main())
