"""How the launcher speaks: its name, one line per message on standard
error with control characters escaped (so that a file name holding a
newline still makes one line), and counts with their nouns."""
import re
import sys

PROG = "marlstone-copy"
_CONTROL = re.compile(r"[\x00-\x1f\x7f]")


def escape_controls(text):
    return _CONTROL.sub(lambda m: "\\x%02x" % ord(m.group()), text)


def print_message(text):
    sys.stderr.write("%s: %s\n" % (PROG, escape_controls(text)))


def counted(count, noun, plural=None):
    """"1 pair", "2 pairs"; plural where the noun's is not noun + "s"."""
    return "%d %s" % (count, noun if count == 1 else plural or noun + "s")
