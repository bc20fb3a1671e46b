"""--resume as a plan: the mends of what the stopped run left, decided then
done (run/resume.py), then the job (or its shares) over the pairs no
record names, through a stage; the check and the hold are a fresh run's."""
from marlstone_copy.check.trial_link import links_reach
from marlstone_copy.outcome import outcome
from marlstone_copy.run import phases, signals, staging
from marlstone_copy.run.dry_run import resume_account
from marlstone_copy.run.job import RunEnd, quiet_output, run_job
from marlstone_copy.run.fresh import Fresh, inherited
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
            todo = resume.apply(self.decide())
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
                return self._share_run(quiet=False).copy(resume.list, journal, resume.drawer.draw_name, todo,
                                                         inherited(run, journal))
            try:
                end = run_job(run, resume.stage.src, resume.stage.job_dst, options.prefix, journal, len(todo))
                if end.failed:
                    end.state.close_list()
            finally:
                resume.fold(todo)   # whatever stopped the job: its records carried, the stage gone
        end.list_path = resume.list.path
        return end

    def recorded_after(self, end):
        return self.resume.recorded()

    def done(self, run, end, seconds):
        if not end.count:
            return self.outcome(outcome.NOTHING_TO_COPY, pairs=0, list_path=end.list_path)
        return Fresh.done(self, run, end, seconds)
