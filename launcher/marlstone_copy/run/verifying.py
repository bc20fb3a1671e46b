"""--verify as a plan: the verification of DST against SRC and its rename
list (verify/verify.py), its progress on standard output every so many
records, and how it ended.  It makes nothing in DST: a stop there changes
nothing."""
import sys

from marlstone_copy.formats.words import PROG
from marlstone_copy.outcome import outcome
from marlstone_copy.run import phases
from marlstone_copy.run.dry_run import verify_account
from marlstone_copy.run.plans import Plan
from marlstone_copy.verify.verify import verify


class _Unwritten(Exception):
    """A progress line that standard output refused, with its error's words."""


class Verify(Plan):

    command = "verify"

    def destination(self):
        return None, self.options.prefix

    def check_phase(self):
        return phases.Verifying()

    def account(self):
        return verify_account(self.options)

    def copy(self, run, journal):
        phase = run.phase
        options = self.options

        def progress(done, total):
            phase.done, phase.total = done, total
            try:
                sys.stdout.write("%s: verified %d of %d records\n" % (PROG, done, total))
            except EnvironmentError as e:
                raise _Unwritten(e.strerror or e)

        try:
            findings, records, compared = verify(options.src, options.dst, options.prefix, progress)
        except _Unwritten as e:
            return self.outcome(outcome.UNWRITTEN, unwritten=str(e), verified=(phase.done, phase.total))
        if findings:
            return self.outcome(outcome.VERIFY_FAILED, findings=findings)
        return self.outcome(outcome.VERIFY_PASSED, verified=(records, compared))
