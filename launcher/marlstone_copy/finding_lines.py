"""How a command shows its findings, the check's and --verify's alike: one
line each, the first SHOWN_FINDINGS of them unless every one is asked for
(--all-findings), then a count of those left out."""
from marlstone_copy.options import SHOWN_FINDINGS


def say_findings(findings, say, all_findings):
    """Says findings [(path, what)], cut as above."""
    shown = len(findings) if all_findings else SHOWN_FINDINGS
    for path, what in findings[:shown]:
        say("%s: %s" % (path, what))
    if len(findings) > shown:
        say("and %d more (--all-findings lists them all)" % (len(findings) - shown))
