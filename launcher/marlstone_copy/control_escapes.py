"""How names, paths and messages are shown in the launcher's one-line
messages: as they are, with control characters escaped, so that a file
name holding a newline still makes one line."""
import re

_CONTROL = re.compile(r"[\x00-\x1f\x7f]")


def escape_controls(text):
    return _CONTROL.sub(lambda m: "\\x%02x" % ord(m.group()), text)
