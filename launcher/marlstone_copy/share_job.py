"""One share of a run with --jobs, in a process of its own:
`python -m marlstone_copy.share_job SRC DST PREFIX SHARE LAUNCHER_PID`.
It makes its share's stage for the entries the launcher left in it (the
stage's entries file), then runs the job there, with the new
names it draws journaled in the stage's journal first; before each pair it
stops, as a signal stops the job, where the run's stop file stands (another
share failed, and put it there, or the launcher was stopped) or the
launcher that started it is gone; and it leaves how its job ended in the
stage's report, which the launcher reads; a job that failed puts the stop
file there at once, one that succeeded clears its stage's links to SRC's
pairs before it ends.  Its progress lines go to the stage's progress file,
a line as each pair is done, for the launcher to count, a block at a time."""
import json
import os
import sys
import time
import traceback

from marlstone_copy import host_files, stop_signals
from marlstone_copy.closing_line import copied_bytes
from marlstone_copy.failure_summary import describe
from marlstone_copy.job_run import run_job
from marlstone_copy.run_journal import Journal
from marlstone_copy.stage import Stage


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
        if os.path.lexists(stage.stop_path):
            raise RunStopped("the run stopped")
        if not host_files.parent_lives(launcher_pid):
            raise RunStopped("its launcher is gone")
    return check


def report(stage, end, copied=None):
    """Writes how the job ended into the stage's report, whole or not at all;
    copied: the bytes of the pairs a job that succeeded copied, for the
    closing line, counted by each share at once with the others."""
    failed = end.failure is not None
    data = {"failed": failed, "asked": failed and issubclass(end.failure[0], RunStopped)}
    if copied is not None:
        data["bytes"] = copied
    if failed:
        data["stop"] = describe(end.failure, end.state).as_dict()
        data["exit"] = stop_signals.exit_code(end.failure[1]) \
            if issubclass(end.failure[0], KeyboardInterrupt) and not data["asked"] else 1
        data["traceback"] = "".join(traceback.format_exception(*end.failure))
    temporary = stage.report_path + ".part"
    with open(temporary, "wb") as f:
        json.dump(data, f)
    host_files.replace(temporary, stage.report_path)


def main(argv=None):
    src, dst, prefix, share, launcher_pid = (argv or sys.argv)[1:6]
    stage = Stage(dst, prefix, int(share))
    journal = Journal(dst, prefix, stage.journal_path)
    journal.begin_run(fresh=True)
    stop_signals.catch()
    entries = stage.take_entries()
    stage.make(src, entries)
    sys.stdout = PacedLines(open(stage.progress_path, "wb", 1 << 16))
    end = run_job(stage.src, stage.job_dst, prefix, journal if journal.began else None, len(entries),
                  stop_check(stage, int(launcher_pid)))
    if end.failure is not None and not issubclass(end.failure[0], RunStopped):
        # The other shares stop at their next pair now, not once the
        # launcher has seen this one end.
        open(stage.stop_path, "ab").close()
    try:
        sys.stdout.flush()      # the last lines, for the launcher's count
    except EnvironmentError:
        pass                    # a launcher gone: the report tells the rest
    if end.failure is not None:
        end.state.close_list()
    journal.close()
    report(stage, end, copied_bytes(src, entries) if end.failure is None else None)
    if end.failure is None:
        # The shares clear their links at once; the launcher's fold finds
        # only their records and folders left (a kill meanwhile leaves
        # part of them, which a stage's removal takes as it finds it).
        stage.remove_source_links()
    return 0 if end.failure is None else 1


if __name__ == "__main__":
    sys.exit(main())
