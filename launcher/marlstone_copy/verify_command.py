"""marlstone-copy --verify: runs the verification, shows its progress on
standard output and ends with one line and the exit code.  A standard
output that cannot be written ends it with a message; a signal, with the
summary of how far it got (run_phase)."""
import sys

from marlstone_copy import exit_codes, run_phase, stop_signals
from marlstone_copy.annotation_update import annotation_finding
from marlstone_copy.messages import PROG, counted
from marlstone_copy.verify import verify


class _Unwritten(Exception):
    """A progress line that standard output refused, with its error's words."""


def run_verify(src, dst, prefix, say, all_findings=False):
    """DONE when verify finds nothing, else FAILED.  The findings are cut
    as the check's are, unless all_findings."""
    phase = run_phase.enter(run_phase.Verifying())

    def progress(done, total):
        phase.done, phase.total = done, total
        try:
            sys.stdout.write("%s: verified %d of %d records\n" % (PROG, done, total))
        except EnvironmentError as e:
            raise _Unwritten(e.strerror or e)

    try:
        findings, records, compared = verify(src, dst, prefix, say, progress, annotation_finding, all_findings)
    except _Unwritten as e:
        say("standard output could not be written: %s; --verify stopped after %d of %d records"
            % (e, phase.done, phase.total))
        return exit_codes.FAILED
    if findings:
        say("verify failed: %s" % counted(findings, "finding"))
        return exit_codes.FAILED
    passed = "verify passed: %d records, %d bytes compared" % (records, compared)
    stop_signals.ignore()       # verify is done
    try:
        sys.stdout.write("%s: %s\n" % (PROG, passed))
    except EnvironmentError as e:
        say("%s, but standard output could not be written: %s" % (passed, e.strerror or e))
        return exit_codes.FAILED
    return exit_codes.DONE
