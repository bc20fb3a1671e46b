"""One share of a run with --jobs, in a process of its own:
`python -m marlstone_copy.share_job SRC DST PREFIX SHARE LAUNCHER_PID`.
It makes its share's stage for the entries the launcher left in it (the
stage's entries file), then runs the job there, with the new
names it draws journaled in the stage's journal first; before each pair it
stops, as a signal stops the job, where the run's stop file stands (another
share failed, or the launcher was stopped) or the launcher that started it
is gone; and it leaves how its job ended in the stage's report, which the
launcher reads.  Its progress lines go to its standard output, a line as
each pair is done, for the launcher to count."""
import json
import os
import sys
import traceback

from marlstone_copy import host_files, stop_signals
from marlstone_copy.failure_summary import describe
from marlstone_copy.job_run import run_job
from marlstone_copy.run_journal import Journal
from marlstone_copy.stage import Stage


class RunStopped(KeyboardInterrupt):
    """The run asked its shares to stop, or its launcher is gone."""


def stop_check(stage, launcher_pid):
    """The check made before each pair: raises RunStopped to stop there."""
    def check():
        if os.path.lexists(stage.stop_path):
            raise RunStopped("the run stopped")
        if not host_files.process_lives(launcher_pid):
            raise RunStopped("its launcher is gone")
    return check


def report(stage, end):
    """Writes how the job ended into the stage's report, whole or not at all."""
    failed = end.failure is not None
    data = {"failed": failed, "asked": failed and issubclass(end.failure[0], RunStopped)}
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
    # A line as each pair is done, not a block at a time.
    sys.stdout = os.fdopen(os.dup(sys.stdout.fileno()), "w", 1)
    end = run_job(stage.src, stage.job_dst, prefix, journal if journal.began else None, len(entries),
                  stop_check(stage, int(launcher_pid)))
    if end.failure is not None:
        end.state.close_list()
    journal.close()
    report(stage, end)
    return 0 if end.failure is None else 1


if __name__ == "__main__":
    sys.exit(main())
