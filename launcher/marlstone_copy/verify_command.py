"""marlstone-copy --verify: runs the verification, shows its progress on
standard output and ends with one line and the exit code."""
import sys

from marlstone_copy.annotation_update import accepts_rewrite
from marlstone_copy.options import PROG
from marlstone_copy.verify import verify


def _progress(done, total):
    sys.stdout.write("%s: verified %d of %d records\n" % (PROG, done, total))
    sys.stdout.flush()


def run_verify(src, dst, prefix, print_message):
    """0 when verify finds nothing, else 1; 130 when interrupted."""
    try:
        findings, records, compared = verify(src, dst, prefix, print_message, _progress, accepts_rewrite)
    except KeyboardInterrupt:
        print_message("verify interrupted")
        return 130
    if findings:
        print_message("verify failed: %d finding%s" % (findings, "" if findings == 1 else "s"))
        return 1
    sys.stdout.write("%s: verify passed: %d records, %d bytes compared\n" % (PROG, records, compared))
    return 0
