"""--jobs N: one run copies with N processes at once.  The pairs are split
into N disjoint shares by a stable rule on their base names (share_of, so
that a resume finds the same shares), each share's job runs in a process of
its own (run/share_process.py) in a stage of its own whose destination
folders lead into DST's, and when all have ended their records are folded
into the one rename list in the order of the source listing, as one run
would have written it (run/fold.py), the list's hold kept throughout.  The
names each process draws are checked and published as one process's are,
so two of them can never take one name.  When one share fails the others
stop at their next pair; a stop of the launcher stops every share the same
way, and a share whose launcher is gone stops by itself."""
import imp
import os
import sys
import time
import traceback
import zlib

import marlstone_copy
from marlstone_copy import host
from marlstone_copy.formats import layout, share_report
from marlstone_copy.formats.job_globals import MODULE_NAME
from marlstone_copy.formats.stage import Stage
from marlstone_copy.outcome import exit_codes
from marlstone_copy.outcome.stop import Stop
from marlstone_copy.run import signals
from marlstone_copy.run.fold import fold_stages
from marlstone_copy.run.job import RunEnd
from marlstone_copy.run.progress import Progress
from marlstone_copy.steps import PRINT_PROGRESS

POLL = 0.1          # seconds between looks at the shares
STOP_WAIT = 60.0    # how long stopped shares may take to end their pair
SHARE_MODULE = "marlstone_copy.run.share_process"


def share_of(base, shares):
    """The share of the pair base among shares: the same on every host and
    in every run, so that a resume and every shard split alike."""
    return (zlib.crc32(base) & 0xffffffff) % shares


def split(entries, shares):
    """{share: [entries]} of the shares that get any, in listing order."""
    found = {}
    for entry in entries:
        found.setdefault(share_of(layout.base_of(entry), shares), []).append(entry)
    return found


def _child_environment():
    """The environment of a share's process: this one's, with the
    launcher's package and the module found where this process finds them."""
    roots = [os.path.dirname(os.path.dirname(os.path.abspath(marlstone_copy.__file__)))]
    try:
        found = imp.find_module(MODULE_NAME)
        if found[0] is not None:
            found[0].close()
        roots.append(os.path.dirname(os.path.abspath(found[1])))
    except ImportError:
        pass
    env = dict(os.environ)
    env["PYTHONPATH"] = host.path_separator().join(roots + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    return env


def _named_as_src(text, stage_src, src):
    """text with the stage's source folder named as SRC: the share copies
    from links in its stage to SRC's pairs.  Its path stands plain, or
    inside an error's repr, where a Windows path's backslashes are doubled."""
    for spelled in (lambda path: repr(path)[1:-1], lambda path: path):
        text = text.replace(spelled(stage_src), spelled(src))
    return text


class _Share(object):
    """One share's process, and the progress lines counted in its stage's
    progress file."""

    def __init__(self, number, stage, entries, src):
        self.number, self.stage, self.entries, self.src = number, stage, entries, src
        self.proc = None
        self.lines = 0
        self._read = 0      # the bytes of its progress file counted

    def start(self, env):
        with open(os.devnull, "wb") as nowhere:
            # An interrupt to the whole group is its launcher's to take: the
            # launcher asks its shares to stop.
            self.proc = host.start_child(
                [sys.executable, "-m", SHARE_MODULE, self.src, self.stage.dst, self.stage.prefix,
                 str(self.number), str(os.getpid())], env, stdout=nowhere, interrupts=False)

    def count(self):
        """The lines its job has written so far, read past what was read
        before.  The file is opened anew each time: a read at its end
        would stay there (glibc's streams; the Windows host's descriptors)
        and miss what the share writes after."""
        try:
            fd = os.open(self.stage.progress_path, host.open_flags(os.O_RDONLY))
        except OSError:
            return self.lines       # its job has not begun
        try:
            os.lseek(fd, self._read, os.SEEK_SET)
            while True:
                data = os.read(fd, 1 << 16)
                if not data:
                    return self.lines
                self._read += len(data)
                self.lines += data.count("\n")
        finally:
            os.close(fd)


class ShareRun(object):
    """A run of src into dst under prefix with jobs processes, for the run
    whose state is run; its records go onto rename_list, its names' proofs
    into journal; reach: whether the stages' links reach SRC's files."""

    def __init__(self, run, src, dst, prefix, jobs, rename_list, journal, draw, say, quiet, reach):
        self.run_state = run
        self.src, self.dst, self.prefix, self.jobs = src, dst, prefix, jobs
        self.list, self.journal, self.draw, self.say, self.quiet = rename_list, journal, draw, say, quiet
        self.reach = reach

    def run(self, entries):
        """Copies entries (of SRC/Annotations) with the shares; a RunEnd."""
        shares = [_Share(k, Stage(self.dst, self.prefix, k), part, self.src)
                  for k, part in sorted(split(entries, self.jobs).items())]
        stopped, progress = None, Progress(len(entries), self.quiet)
        try:
            for share in shares:
                share.stage.give_entries(share.entries, self.reach)     # each share makes its stage itself
                share.stage.set_shares(self.jobs)
            env = _child_environment()
            for share in shares:
                share.start(env)
            self._watch(shares, progress)
        except KeyboardInterrupt as e:
            stopped = e
            self._stop_all(shares)
        finally:
            self._wait(shares)
        reports = [share.stage.report() for share in shares]      # the fold removes them with the stages
        carried = fold_stages(self.dst, self.list, self.journal, entries, self.draw, self.say)
        stop, code, text = self._end(shares, reports, stopped, len(carried), len(entries), progress.failed)
        counted = [share_report.copied_bytes(r) for r in reports]
        return RunEnd(stop=stop, exit_code=code, stop_signal=stopped, traceback=text, count=len(entries),
                      entries=entries, copied_bytes=None if None in counted else sum(counted),
                      list_path=self.list.path,
                      shares=[_share_summary(s, r) for s, r in zip(shares, reports)])

    def _watch(self, shares, progress):
        """Until every share has ended: the progress, and a stop of the
        others as soon as one fails."""
        asked = False
        while any(s.proc.poll() is None for s in shares):
            time.sleep(POLL)
            progress.tick(sum(s.count() for s in shares))
            if not asked and (progress.failed or any(s.proc.poll() not in (None, 0) for s in shares)):
                self._stop_all(shares)
                asked = True
        progress.tick(sum(s.count() for s in shares))
        progress.finish()

    def _stop_all(self, shares):
        """Asks every share to stop at its next pair."""
        if shares:
            Stage(self.dst, self.prefix).ask_to_stop()

    def _wait(self, shares):
        """Waits for every share to end; one that does not end within
        STOP_WAIT of being asked is ended (its pair in flight is the next
        resume's to mend)."""
        deadline = time.time() + STOP_WAIT
        for share in shares:
            if share.proc is None:
                continue
            while share.proc.poll() is None and time.time() < deadline:
                time.sleep(POLL)
            if share.proc.poll() is None:
                share.proc.kill()
            share.proc.wait()

    def _end(self, shares, reports, stopped, done, count, unwritten=None):
        """(the Stop, the exit code, the traceback) of the run; unwritten:
        the error of a progress line that could not be written."""
        if stopped is not None:
            line = next((share_report.stop_of(r)["line"] for r in reports if share_report.failed(r)), None)
            what = signals.signal_name(stopped) or "KeyboardInterrupt"
            return Stop(line, what, done, count), signals.exit_code(stopped), ""
        if unwritten is not None:
            # As one process stops at its progress line.
            what = " ".join(line.strip() for line in traceback.format_exception_only(type(unwritten), unwritten))
            return Stop(PRINT_PROGRESS, "standard output could not be written: " + what, done, count), \
                exit_codes.FAILED, ""
        failing = None
        for share, report in zip(shares, reports):
            if share.proc.returncode != 0 and not share_report.asked_to_stop(report):
                failing = (share, report)
                break
        if failing is None:
            return None, exit_codes.DONE, ""
        share, report = failing
        if report is None:
            what = "the process of share %d ended with %d, saying nothing" % (share.number, share.proc.returncode)
            return Stop(None, what, done, count), exit_codes.FAILED, ""
        stop = Stop.from_dict(share_report.stop_of(report))
        what = _named_as_src(stop.what, share.stage.src, self.src)
        return Stop(stop.line, what, done, count), report["exit"], report.get("traceback", "")


def _share_summary(share, report):
    """A share's end as the run's report gives it."""
    summary = {"share": share.number, "pairs": len(share.entries), "exit": share.proc.returncode,
               "failed": bool(share_report.failed(report)) if report is not None else None}
    if share_report.stop_of(report):
        summary["stop"] = share_report.stop_of(report)
    return summary
