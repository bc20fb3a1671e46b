"""A fresh run as a plan (run/plans.py): one that is no resume, copying
with one process or with --jobs its shares (run/shares.py), which check
their own pairs where the host forks them; --jobs auto sized once the
source is listed."""
import os
import traceback

from marlstone_copy import host
from marlstone_copy.check.overwrite import holds_records
from marlstone_copy.check.whole_run import SourceListing, check_here, check_run, earlier_stages, list_refusal, \
    stages_refusal, stopped_run_refusal
from marlstone_copy.formats import layout, source_identity
from marlstone_copy.formats.journal import Journal
from marlstone_copy.formats.rename_list import RenameList
from marlstone_copy.formats.words import counted
from marlstone_copy.outcome import exit_codes, outcome
from marlstone_copy.outcome.stop import Stop
from marlstone_copy.run import holds, phases, staging
from marlstone_copy.run.job import RunEnd, quiet_output, recorded_by, run_job
from marlstone_copy.run.names import Draws, drawer_of, taken_names
from marlstone_copy.run.plans import Plan
from marlstone_copy.run.shares import AUTO, ShareRun, jobs_for
from marlstone_copy.steps import LIST_NAMES


class Fresh(Plan):
    """A run that is no resume: one process, or with --jobs its shares,
    which check their own pairs where the host forks them (in_shares)."""

    in_shares = True

    def __init__(self, options, say):
        Plan.__init__(self, options, say)
        self.listing = None     # the source as the check listed it
        self.share_run = None   # the shares, once started

    def check(self, run):
        options = self.options
        findings = []
        if not options.no_check:
            self.listing = SourceListing(options.src)
            options.jobs = jobs_for(options.jobs, len(self.listing.entries))
            check_pairs = check_here
            if options.jobs > 1 and self.in_shares:
                check_pairs = self._share_run().checked
            findings, self.sums = check_run(options, self.listing, check_pairs)
        path = layout.list_path(options.dst, options.prefix)
        refusals = [r for r in [list_refusal(options, holds.is_busy(path), holds_records(path)),
                                stopped_run_refusal(options)] if r]
        found = earlier_stages(options)
        if found and options.replace_list:
            records = sum(len(s.records()) for s in found)
            for stage in found:
                staging.remove(stage)
            self.say("%s: the %s of an earlier run it held are dropped; their copies stay in %s, recorded by "
                     "no list" % (found[0].folder, counted(records, "record"), options.dst))
        elif found:
            refusals.append(stages_refusal(options, found))
        return self.checked(findings, refusals)

    def _share_run(self, quiet=None):
        options = self.options
        self.share_run = ShareRun(options.src, options.dst, options.prefix, options.jobs, self.say,
                                  options.quiet if quiet is None else quiet)
        return self.share_run

    def release(self, run):
        if self.share_run is not None:
            self.share_run.dismiss()

    def hold(self, run):
        """Takes the rename list for this run, and judges it again now that
        no other run can take it.  A list that cannot be opened is left to
        the job, which reports it."""
        path = layout.list_path(self.options.dst, self.options.prefix)
        run.enter(phases.Held(path, os.path.exists(path)))
        try:
            fd = holds.hold(run, path)
        except host.Busy:
            busy, records = True, False
        except OSError:
            return None
        else:
            busy, records = False, holds_records(fd)
        refusal = list_refusal(self.options, busy, records)
        if refusal:
            return self.outcome(outcome.NOT_STARTED, findings=[], refusals=[refusal])
        return None

    def journal(self, run):
        """The run journal, begun before the job: anew for a run that
        replaces a list's records, whose copies it says it leaves recorded
        by no list.  Where it cannot be written the job runs without it
        (and stops where DST cannot be written, with its summary)."""
        options = self.options
        journal = Journal(options.dst, options.prefix)
        if options.replace_list:
            replaced = RenameList.of_run(options.dst, options.prefix)
            if replaced.records:
                self.say("%s: the %s it holds are replaced; their copies stay in %s, recorded by no list"
                         % (replaced.path, counted(len(replaced.records), "record"), options.dst))
        try:
            journal.begin_run(fresh=options.replace_list)
            keep_source(options.src, options.dst, options.prefix, self.sums)
        except EnvironmentError:
            pass
        return journal

    def copy(self, run, journal):
        options = self.options
        run.enter(phases.JOB)
        entries = None
        if options.jobs == AUTO:
            # Unchecked: sized by the listing now (one that fails is the job's to report).
            try:
                entries = host.list_folder(layout.pair_folders(options.src)[0])
            except OSError:
                pass
            options.jobs = jobs_for(AUTO, len(entries or ()))
        with quiet_output(options.quiet):
            if options.jobs > 1:
                return self._shares(run, journal, entries)
            return run_job(run, options.src, options.dst, options.prefix, journal if journal.began else None,
                           self.sums.count if self.sums is not None else 0,
                           draws=Draws(taken=taken_names(options.dst, options.prefix)))

    def _shares(self, run, journal, entries):
        """DST's folders and an empty rename list made as the job makes
        them, then the pairs of SRC's listing (the check's, or entries)
        copied by the shares."""
        options = self.options
        staging.make_pair_folders(options.dst)
        open(layout.list_path(options.dst, options.prefix), "wb").close()    # truncated, as the job's "w" does
        own = RenameList.of_run(options.dst, options.prefix)
        if self.share_run is None and entries is None:
            try:
                entries = host.list_folder(layout.pair_folders(options.src)[0])
            except OSError as e:
                # Where the job would stop, with the host's own words.
                return listing_failure(e, own.path)
        share_run = self.share_run or self._share_run()
        return share_run.copy(own, journal, drawer_of(journal).draw_name, entries, inherited(run, journal))

    def recorded_after(self, end):
        if end.shares is not None:
            return end.list_path, len(RenameList.of_run(self.options.dst, self.options.prefix).records)
        return recorded_by(end)

    def bytes_of(self, end):
        if end.copied_bytes is None and self.sums is not None and end.count == self.sums.count:
            return self.sums.bytes      # the check's, of the pairs it found
        return Plan.bytes_of(self, end)


def keep_source(src, dst, prefix, sums=None):
    """Keeps SRC's listing beside the run's list, before the job, for its
    resumes to compare theirs with: the pairs the check found (sums, its
    PairSums), or where it did not run SRC listed now.  A source that cannot
    be listed is the job's to report."""
    if sums is not None:
        listing = source_identity.ListedParts(host.full_path(src), sums.listing())
    else:
        try:
            listing = source_identity.Listing.of(src)
        except OSError:
            return
    source_identity.write(source_identity.source_path(dst, prefix), listing)


def inherited(run, journal):
    """The descriptors of the run's own that a share forked now must not
    hold: its holds, whose locks would outlive the launcher, and its
    journal."""
    return list(run.holds.values()) + [getattr(journal, "fileno", lambda: None)()]


def listing_failure(error, list_path):
    """The RunEnd of a run of shares whose source listing failed, as the
    job's own listing step fails."""
    what = " ".join(line.strip() for line in traceback.format_exception_only(type(error), error))
    return RunEnd(stop=Stop(LIST_NAMES, what, 0, None), exit_code=exit_codes.FAILED,
                  traceback=traceback.format_exc(), list_path=list_path, shares=[])
