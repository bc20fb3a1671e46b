"""The plans of a run: what it copies and how, one kind of plan for each
way a run is made (one process or --jobs: Fresh; --resume: Resumed,
run/resumed.py; the shards and their join: run/shards.py; --verify:
run/verifying.py), each
answering the driver's phases in turn (run/driver.py): its check, what a
dry run would do, its hold, its journal, its copying, the end of a
failure, its passes, its durable finish, the journal settled, and how it
ended when done.  A phase a plan has no part in is the base plan's, which
does nothing there."""
import os
import traceback

from marlstone_copy import host
from marlstone_copy.check.leftovers import remove_own_hidden
from marlstone_copy.check.trial_link import links_reach
from marlstone_copy.check.whole_run import check_run, earlier_stages, list_refusal, stages_refusal, stopped_run_refusal
from marlstone_copy.check.overwrite import holds_records
from marlstone_copy.formats import layout, source_identity
from marlstone_copy.formats.journal import Journal
from marlstone_copy.formats.rename_list import RenameList, recorded_names
from marlstone_copy.formats.split_lists import split_lists_of
from marlstone_copy.formats.words import counted
from marlstone_copy.outcome import exit_codes, outcome
from marlstone_copy.outcome.outcome import Outcome
from marlstone_copy.outcome.stop import Stop
from marlstone_copy.passes.annotations import update_annotations
from marlstone_copy.passes.splits import carry_splits
from marlstone_copy.run import holds, phases, signals, staging
from marlstone_copy.run.dry_run import copying_account
from marlstone_copy.run.durable import finish_durably
from marlstone_copy.run.job import RunEnd, quiet_output, recorded_by, run_job
from marlstone_copy.run.names import drawer_of
from marlstone_copy.run.shares import ShareRun
from marlstone_copy.run.sizes import copied_bytes
from marlstone_copy.steps import LIST_NAMES


class NoJournal(object):
    """The journal of a plan that keeps none."""
    began = False

    def close(self):
        pass


class Plan(object):
    """A run's plan: options, the run's options; say(text) gives a line
    as the run goes."""

    command = "run"
    # Whether the passes run over what a failed job recorded.
    passes_after_failure = True

    def __init__(self, options, say):
        self.options, self.say = options, say
        self.pairs = []     # the pairs that passed the check

    def destination(self):
        """(DST, prefix) of the run, for its state; DST None for a command
        that makes nothing of its own there."""
        return self.options.dst, self.options.prefix

    def outcome(self, kind, exit_code=None, **facts):
        return Outcome(self.command, kind, exit_code, **facts)

    def check_phase(self):
        return phases.check_alone() if self.options.check else phases.check()

    def check(self, run):
        return None

    def checked(self, findings, refusals):
        """How the check ends the run: with its findings and refusals, or,
        for --check, with its passing line; None to go on."""
        options = self.options
        if findings or refusals:
            kind = outcome.CHECK_FAILED if options.check or options.dry_run else outcome.NOT_STARTED
            return self.outcome(kind, findings=findings, refusals=refusals)
        if options.check:
            return self.outcome(outcome.CHECK_PASSED, pairs=len(self.pairs),
                                bytes=sum(p.xml_size + p.jpg_size for p in self.pairs))
        return None

    def dry_run(self, run):
        """The Outcome of a dry run, whose check has passed."""
        account = self.account()
        if isinstance(account, Outcome):
            return account
        return self.outcome(outcome.DRY_RUN, plan=account)

    def account(self):
        """What the run would do (run/dry_run.py), or the Outcome that it
        could not begin."""
        return copying_account(self.options, self.pairs, self.options.jobs)

    def hold(self, run):
        return None

    def journal(self, run):
        return NoJournal()

    def copy(self, run, journal):
        raise NotImplementedError

    def failure(self, run, end):
        """The Outcome of a run whose copying failed so."""
        stopped_by = signals.what_stopped(end.stop_signal) if end.stop_signal is not None else None
        return self.outcome(outcome.FAILED, end.exit_code, stop=end.stop, recorded=self.recorded_after(end),
                            traceback=end.traceback if self.options.traceback else None, shares=end.shares,
                            signal=stopped_by)

    def recorded_after(self, end):
        """(the rename list, the records it holds for this run) after a
        failure, or None where the job made none."""
        return None

    def passes(self, run, end):
        if asks_passes(self.options):
            records = RenameList.of_run(self.options.dst, self.options.prefix).records
            run_passes(run, self.options, records, self.say)

    def finish(self, run, end):
        finish_durably(self.options.dst, self.options.prefix, split_lists_of(self.options.dst))

    def settle(self, run, journal, end):
        if journal.began:
            journal.settle(recorded_names(self.options.dst), self.say)

    def done(self, run, end, seconds):
        return self.outcome(outcome.DONE, pairs=end.count, bytes=self.bytes_of(end), seconds=seconds,
                            list_path=end.list_path, shares=end.shares)

    def bytes_of(self, end):
        if end.copied_bytes is not None:
            return end.copied_bytes
        return copied_bytes(self.options.src, end.entries)

    def clean_up(self, run):
        """What a run that a signal stopped outside the job removes: its own
        hidden folders, and a stage it was making."""
        if run.staging is not None and run.phase is phases.STAGING:
            try:
                staging.remove(run.staging)
            except EnvironmentError:
                pass
        if run.dst is not None:
            remove_own_hidden(run.dst)


def asks_passes(options):
    return options.update_annotations or options.carry_splits


def run_passes(run, options, records, say, split_records=None):
    """The passes the options ask for over records (and --carry-splits over
    split_records, where given), each a phase of the run with how far it
    got."""
    if options.update_annotations:
        changed = update_annotations(options.dst, run.counting("in --update-annotations", "annotation", records),
                                     say)
        say("%d of %d annotations now name their new images" % (changed, len(records)))
    if options.carry_splits:
        found = split_lists_of(options.src)
        phase = run.enter(phases.Counted("in --carry-splits", "split list", found))
        carried = carry_splits(options.src, options.dst, records if split_records is None else split_records, say,
                               phase.mark)
        if carried:
            say("%s carried with the new names" % counted(carried, "split list"))
        else:
            looked_in = ", ".join(layout.split_folder(options.src, f) for f in layout.SPLIT_FOLDERS)
            say("no split lists carried: %s has none (no *%s in %s)" % (options.src, layout.SPLIT_EXT, looked_in))


class Fresh(Plan):
    """A run that is no resume: one process, or with --jobs its shares."""

    def check(self, run):
        options = self.options
        findings = []
        if not options.no_check:
            findings, self.pairs = check_run(options)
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
            keep_source(options.src, options.dst, options.prefix)
        except EnvironmentError:
            pass
        return journal

    def copy(self, run, journal):
        options = self.options
        run.enter(phases.JOB)
        with quiet_output(options.quiet):
            if options.jobs > 1:
                return self._shares(run, journal)
            return run_job(run, options.src, options.dst, options.prefix, journal if journal.began else None)

    def _shares(self, run, journal):
        """DST's folders and an empty rename list made as the job makes
        them, then the pairs of SRC's listing copied by the shares."""
        options = self.options
        staging.make_pair_folders(options.dst)
        open(layout.list_path(options.dst, options.prefix), "wb").close()    # truncated, as the job's "w" does
        own = RenameList.of_run(options.dst, options.prefix)
        try:
            entries = host.list_folder(layout.pair_folders(options.src)[0])
        except OSError as e:
            # Where the job would stop, with the host's own words.
            return listing_failure(e, own.path)
        return ShareRun(run, options.src, options.dst, options.prefix, options.jobs, own, journal,
                        drawer_of(journal).draw_name, self.say, options.quiet,
                        links_reach(options.src, options.dst)).run(entries)

    def recorded_after(self, end):
        if end.shares is not None:
            return end.list_path, len(RenameList.of_run(self.options.dst, self.options.prefix).records)
        return recorded_by(end)


def keep_source(src, dst, prefix):
    """Keeps SRC's listing beside the run's list, before the job, for its
    resumes to compare theirs with.  A source that cannot be listed is the
    job's to report."""
    try:
        listing = source_identity.Listing.of(src)
    except OSError:
        return
    source_identity.write(source_identity.source_path(dst, prefix), listing)


def listing_failure(error, list_path):
    """The RunEnd of a run of shares whose source listing failed, as the
    job's own listing step fails."""
    what = " ".join(line.strip() for line in traceback.format_exception_only(type(error), error))
    return RunEnd(stop=Stop(LIST_NAMES, what, 0, None), exit_code=exit_codes.FAILED,
                  traceback=traceback.format_exc(), list_path=list_path, shares=[])
