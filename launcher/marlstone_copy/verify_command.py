"""marlstone-copy --verify: runs the verification, shows its progress on
standard output and ends with one line and the exit code."""
import sys

from marlstone_copy import exit_codes
from marlstone_copy.annotation_update import annotation_finding
from marlstone_copy.messages import PROG, counted
from marlstone_copy.verify import verify


def _progress(done, total):
    sys.stdout.write("%s: verified %d of %d records\n" % (PROG, done, total))
    sys.stdout.flush()


def run_verify(src, dst, prefix, say, all_findings=False):
    """DONE when verify finds nothing, else FAILED; INTERRUPTED when
    interrupted.  The findings are cut as the check's are, unless all_findings."""
    try:
        findings, records, compared = verify(src, dst, prefix, say, _progress, annotation_finding, all_findings)
    except KeyboardInterrupt:
        say("verify interrupted")
        return exit_codes.INTERRUPTED
    if findings:
        say("verify failed: %s" % counted(findings, "finding"))
        return exit_codes.FAILED
    sys.stdout.write("%s: verify passed: %d records, %d bytes compared\n" % (PROG, records, compared))
    return exit_codes.DONE
