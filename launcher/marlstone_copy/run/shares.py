"""--jobs N: one run copies with N processes at once.  The pairs are split
into N disjoint shares by a stable rule on their base names (share_of, so
that every shard splits alike), each share's job runs in a process of its
own (run/share_process.py) in a stage of its own whose destination folders
lead into DST's, and when all have ended their records are folded into the
one rename list in the order of the source listing, as one run would have
written it (run/fold.py), the list's hold kept throughout.  The names each
process draws are checked and published as one process's are, so two of
them can never take one name.  When one share fails the others stop at
their next pair; a stop of the launcher stops every share the same way,
and a share whose launcher is gone stops by itself.

Where the host forks, the shares are forked from the launcher as soon as
the source is listed, each checks its own pairs and sends what it found
(checked()), and they copy once the run may start (copy()); a run that is
refused or stopped first lets them go (dismiss()) with nothing made.
Elsewhere the launcher checks every pair itself and starts each share's
process afresh when the run may start."""
import array
import imp
import os
import sys
import traceback
import zlib

import marlstone_copy
from marlstone_copy import host
from marlstone_copy.check.pair_sums import PairSums
from marlstone_copy.check.source import Listed, check_entries
from marlstone_copy.formats import layout, share_report
from marlstone_copy.formats.job_globals import MODULE_NAME
from marlstone_copy.formats.stage import Stage
from marlstone_copy.outcome import exit_codes
from marlstone_copy.outcome.stop import Stop
from marlstone_copy.run import share_process, signals
from marlstone_copy.run.fold import fold_shares
from marlstone_copy.run.job import RunEnd
from marlstone_copy.run.names import taken_names
from marlstone_copy.run.share_watch import wait_ended, watch_and_wait
from marlstone_copy.steps import PRINT_PROGRESS

SHARE_MODULE = "marlstone_copy.run.share_process"
# --jobs auto (the default), which the run sizes once it knows its pairs:
# one process for a run of fewer than AUTO_ALONE pairs (about half a
# second's work, whose progress lines a user reads pair by pair), else one
# per CPU this process may use, at most MOST_JOBS: past 8 a run of 20,000
# pairs gained nothing more here, in memory nor on ext4.
AUTO = 0
AUTO_ALONE = 5000
MOST_JOBS = 8


def jobs_for(asked, pairs):
    """The processes of a run of pairs that --jobs asked (a count, or AUTO)."""
    if asked != AUTO:
        return asked
    if pairs < AUTO_ALONE:
        return 1
    return max(1, min(host.usable_cpus(), MOST_JOBS))


def share_of(base, shares):
    """The share of the pair base among shares: the same on every host and
    in every run, so that a resume and every shard split alike."""
    return (zlib.crc32(base) & 0xffffffff) % shares


class Split(object):
    """The entries of a listing split into shares: parts, {share: [entries]}
    of the shares that get any, each in listing order; order, the share of
    each entry in listing order."""

    def __init__(self, entries, shares):
        parts, order = {}, array.array("H" if shares <= 0xffff else "L")
        base_of, crc32, append = layout.base_of, zlib.crc32, order.append
        for entry in entries:
            k = (crc32(base_of(entry)) & 0xffffffff) % shares
            append(k)
            part = parts.get(k)
            if part is None:
                part = parts[k] = []
            part.append(entry)
        self.parts, self.order = parts, order


def _child_environment():
    """The environment of a share's process started afresh: this one's,
    with the launcher's package and the module found where this process
    finds them."""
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


class _Share(object):
    """One share: its number, stage and entries; its process (a forked
    child, or one started afresh), and the progress lines counted in its
    stage's progress file."""

    def __init__(self, number, stage, entries):
        self.number, self.stage, self.entries = number, stage, entries
        self.proc = None
        self.lines = 0
        self._read = 0      # the bytes of its progress file counted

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
    """A run of src into dst under prefix with jobs processes; say(text)
    gives a line, quiet: no progress."""

    def __init__(self, src, dst, prefix, jobs, say, quiet):
        self.src, self.dst, self.prefix, self.jobs = src, dst, prefix, jobs
        self.say, self.quiet = say, quiet
        self.entries, self.split, self.shares = [], None, []
        self.went = False

    def _start(self, entries, check=None, close=()):
        """Splits entries (of SRC/Annotations) into the shares and, where the
        host forks, forks each share's process, which runs check(entries)
        first where given."""
        self.entries = entries
        self.split = Split(entries, self.jobs)
        self.shares = [_Share(k, Stage(self.dst, self.prefix, k), part)
                       for k, part in sorted(self.split.parts.items())]
        if not host.forks():
            return
        pid, taken = os.getpid(), taken_names(self.dst, self.prefix)
        for share in self.shares:
            share.proc = host.fork_child(
                lambda channel, share=share: share_process.forked_share(
                    channel, self.src, self.dst, self.prefix, share.number, pid, share.entries, check, taken),
                close)

    def checked(self, source, entries, sizing):
        """(findings, PairSums) of the entries of source's whole listing,
        each share's checked by its process where the host forks, else here;
        the check_pairs of check/whole_run.check_run."""
        listed = Listed(entries)

        def check(part):
            sums = PairSums(sizing)
            return check_entries(source, part, listed, sums), sums
        if not host.forks():
            self.entries = entries
            return check(entries)
        self._start(entries, check)
        findings, sums = [], PairSums(sizing)
        for share in self.shares:
            message = share.proc.receive()
            if message is None:
                share.proc.wait()
                findings.append((self.src, "the check of share %d ended with %d, saying nothing"
                                 % (share.number, share.proc.returncode)))
                continue
            found, state = share_report.read_check_message(message)
            findings += found
            sums.merge(PairSums.from_state(sizing, state), entries.index)
        return findings, sums

    def dismiss(self):
        """Lets the shares go without copying (the run was refused, or
        stopped, before it started them copying): they end with nothing
        made."""
        if self.went:
            return
        for share in self.shares:
            if share.proc is not None and share.proc.returncode is None:
                share.proc.let_go()
                share.proc.kill()       # one still checking has nothing to finish
                share.proc.wait()

    def copy(self, rename_list, journal, draw, entries=None, close=()):
        """Copies the entries (those the check listed, or entries, of
        SRC/Annotations) with the shares; their records go onto
        rename_list, their names' proofs into journal; draw(): a new name
        journaled first.  A RunEnd."""
        if entries is not None or self.split is None:
            self._start(self.entries if entries is None else entries, close=close)
        self.went = True
        for share in self.shares:
            share.stage.make_folder()
            share.stage.set_shares(self.jobs)
        ask_to_stop = Stage(self.dst, self.prefix).ask_to_stop
        stopped = unwritten = None
        if host.forks():
            for share in self.shares:
                share.proc.send(share_report.GO)
                share.proc.let_go()
        else:
            try:
                self._start_afresh()
            except KeyboardInterrupt as e:
                # Stopped while its shares start: those started stop at
                # their next pair, and are waited for.
                stopped = e
                ask_to_stop()
                wait_ended(self.shares)
        if stopped is None:
            stopped, unwritten = watch_and_wait(self.shares, len(self.entries), self.quiet, ask_to_stop)
        reports = [share.stage.report() for share in self.shares]      # the fold removes them with the stages
        done = fold_shares(self.dst, rename_list, journal, self.shares, self.split.order, self.entries, draw,
                           self.say)
        stop, code, text = self._end(reports, stopped, done, unwritten)
        counted = [share_report.copied_bytes(r) for r in reports]
        return RunEnd(stop=stop, exit_code=code, stop_signal=stopped, traceback=text, count=len(self.entries),
                      entries=self.entries, copied_bytes=None if None in counted else sum(counted),
                      list_path=rename_list.path,
                      shares=[_share_summary(s, r) for s, r in zip(self.shares, reports)])

    def _start_afresh(self):
        """Starts each share's process afresh, its entries left in its stage."""
        env = _child_environment()
        for share in self.shares:
            share.stage.give_entries(share.entries)
            with open(os.devnull, "wb") as nowhere:
                # An interrupt to the whole group is its launcher's to take:
                # the launcher asks its shares to stop.
                share.proc = host.start_child(
                    [sys.executable, "-m", SHARE_MODULE, self.src, share.stage.dst, share.stage.prefix,
                     str(share.number), str(os.getpid())], env, stdout=nowhere, interrupts=False)

    def _end(self, reports, stopped, done, unwritten=None):
        """(the Stop, the exit code, the traceback) of the run, done pairs
        of whose are recorded; unwritten: the error of a progress line that
        could not be written."""
        count = len(self.entries)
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
        for share, report in zip(self.shares, reports):
            if share.proc is not None and share.proc.returncode != 0 and not share_report.asked_to_stop(report):
                failing = (share, report)
                break
        if failing is None:
            return None, exit_codes.DONE, ""
        share, report = failing
        if report is None:
            what = "the process of share %d ended with %d, saying nothing" % (share.number, share.proc.returncode)
            return Stop(None, what, done, count), exit_codes.FAILED, ""
        stop = Stop.from_dict(share_report.stop_of(report))
        return Stop(stop.line, stop.what, done, count), report["exit"], report.get("traceback", "")


def _share_summary(share, report):
    """A share's end as the run's report gives it."""
    summary = {"share": share.number, "pairs": len(share.entries),
               "exit": share.proc.returncode if share.proc is not None else None,
               "failed": bool(share_report.failed(report)) if report is not None else None}
    if share_report.stop_of(report):
        summary["stop"] = share_report.stop_of(report)
    return summary
