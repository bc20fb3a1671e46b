"""--resume as a plan: the mends of what the stopped run left, decided then
done (run/resume.py), then the job (or its shares) over the pairs no
record names, through a stage; the check and the hold are a fresh run's."""
import os

from marlstone_copy.check.trial_link import links_reach
from marlstone_copy.formats.journal import Journal
from marlstone_copy.formats.stage import stages_of
from marlstone_copy.outcome import outcome
from marlstone_copy.run import holds, phases, signals, staging
from marlstone_copy.run.dry_run import resume_account
from marlstone_copy.run.job import RunEnd, quiet_output, run_job
from marlstone_copy.run.fresh import Fresh, inherited
from marlstone_copy.run.plans import asks_passes
from marlstone_copy.run.resume import CannotResume, Resume, decide


class Resumed(Fresh):
    """--resume: the mends of what the stopped run left, then the job (or
    its shares) over the pairs no record names, through a stage.  Its
    check is made here, where its mends are decided: the shares, started
    once those are done, copy alone."""

    command = "resume"
    in_shares = False

    def __init__(self, options, say):
        Fresh.__init__(self, options, say)
        self.resume = None
        self.mends = None

    def check(self, run):
        """A finished run (no journal, no stage, every pair recorded whole,
        nothing left to mend) has nothing to copy, whatever DST allows now
        (a read-only one): said before any write is tried; else the check
        of a run."""
        options = self.options
        if not (options.check or options.dry_run or asks_passes(options)):
            finished = self._finished()
            if finished is not None:
                self.say("nothing to copy: the %d pairs of %s are recorded in %s"
                         % (finished.done, options.src, finished.list.path))
                return self.outcome(outcome.NOTHING_TO_COPY, pairs=0, list_path=finished.list.path)
        return Fresh.check(self, run)

    def _finished(self):
        options = self.options
        if os.path.lexists(Journal(options.dst, options.prefix).main_path) or stages_of(options.dst, options.prefix):
            return None
        try:
            mends = self.decide()
        except (CannotResume, OSError):
            return None     # the run's own way says why
        busy = (mends.todo or mends.leftovers or mends.folded or mends.tail or mends.damaged or mends.orphans
                or mends.change is not None or not mends.list.exists)
        return None if busy else mends

    def journal(self, run):
        self.resume = Resume(run, self.options.src, self.options.dst, self.options.prefix, self.say)
        return self.resume.journal

    def decide(self):
        """The resume's Mends, decided with nothing changed."""
        return decide(self.options.src, self.options.dst, self.options.prefix)

    def account(self):
        try:
            mends = self.decide()
        except CannotResume as e:
            return self.outcome(outcome.REFUSED, refusal="cannot resume: %s" % e)
        return resume_account(self.options, mends, self.listing.entries)

    def copy(self, run, journal):
        options, resume = self.options, self.resume
        run.enter(phases.MENDING)
        try:
            mends = self.decide()
        except CannotResume as e:
            signals.raise_if_stopped(run)
            # Refused before it changed anything: nothing it made stays.
            holds.unmake(run, resume.list_path())
            return self.outcome(outcome.REFUSED, refusal="cannot resume: %s" % e)
        try:
            todo = resume.apply(mends)
            run.enter(phases.STAGING)
            if todo and options.jobs == 1:
                run.staging = resume.stage
                staging.make(resume.stage, options.src, todo, links_reach(options.src, options.dst))
                run.staging = None
        except CannotResume as e:
            signals.raise_if_stopped(run)
            return self.outcome(outcome.REFUSED, refusal="cannot resume: %s" % e)
        except EnvironmentError as e:
            signals.raise_if_stopped(run)
            return self.outcome(outcome.REFUSED, refusal="cannot resume: %s: %s" % (e.filename, e.strerror))
        if not todo:
            return RunEnd(count=0, list_path=resume.list.path)
        self.say("resuming: %d of %d pairs are recorded in %s; copying %d more"
                 % (resume.done, resume.done + len(todo), resume.list.path, len(todo)))
        run.enter(phases.JOB)
        with quiet_output(options.quiet):
            if options.jobs > 1:
                end = self._share_run(quiet=False).copy(resume.list, journal, resume.drawer.draw_name, todo,
                                                        inherited(run, journal))
                resume.carry_redone()
                return end
            try:
                end = run_job(run, resume.stage.src, resume.stage.job_dst, options.prefix, journal, len(todo),
                              stage=resume.stage)
                if end.failed:
                    end.state.close_list()
            finally:
                resume.fold(todo)   # whatever stopped the job: its records carried, the stage gone
                resume.carry_redone()
        end.list_path = resume.list.path
        return end

    def recorded_after(self, end):
        return self.resume.recorded()

    def done(self, run, end, seconds):
        if not end.count:
            return self.outcome(outcome.NOTHING_TO_COPY, pairs=0, list_path=end.list_path)
        return Fresh.done(self, run, end, seconds)
