"""The plans of a run: what it copies and how, one kind of plan for each
way a run is made (one process or --jobs: Fresh, run/fresh.py; --resume:
Resumed, run/resumed.py; the shards and their join: run/shards.py; --verify:
run/verifying.py), each
answering the driver's phases in turn (run/driver.py): its check, what a
dry run would do, its hold, its journal, its copying, the end of a
failure, its passes, its durable finish, the journal settled, and how it
ended when done.  A phase a plan has no part in is the base plan's, which
does nothing there."""
from marlstone_copy.check.leftovers import remove_own_hidden
from marlstone_copy.formats import layout
from marlstone_copy.formats.rename_list import RenameList
from marlstone_copy.formats.split_lists import split_lists_of
from marlstone_copy.formats.words import counted
from marlstone_copy.outcome import outcome
from marlstone_copy.outcome.outcome import Outcome
from marlstone_copy.passes.annotations import update_annotations
from marlstone_copy.passes.splits import carry_splits
from marlstone_copy.run import phases, signals, staging
from marlstone_copy.run.dry_run import copying_account
from marlstone_copy.run.durable import finish_durably
from marlstone_copy.run.sizes import copied_bytes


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
        self.sums = None    # the sums of the pairs that passed the check (check/pair_sums.py)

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
            return self.outcome(outcome.CHECK_PASSED, pairs=self.sums.count, bytes=self.sums.bytes)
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
        return copying_account(self.options, self.sums, self.options.jobs)

    def hold(self, run):
        return None

    def journal(self, run):
        return NoJournal()

    def release(self, run):
        """Whatever way the run ended, what it started and left waiting
        (shares that never copied) is let go."""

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
            journal.settle(self.say)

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
