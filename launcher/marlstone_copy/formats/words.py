"""The words every line of the launcher is made of: the program's name,
counts with their nouns, control characters escaped (so that a file name
holding a newline still makes one line), and names that the host's byte
paths cannot carry shown with escapes."""
import re
import sys

from marlstone_copy import host

PROG = "marlstone-copy"
_CONTROL = re.compile(r"[\x00-\x1f\x7f]")


def escape_controls(text):
    return _CONTROL.sub(lambda m: "\\x%02x" % ord(m.group()), text)


def counted(count, noun, plural=None):
    """"1 pair", "2 pairs"; plural where the noun's is not noun + "s"."""
    return "%d %s" % (count, noun if count == 1 else plural or noun + "s")


def recorded(count):
    """"1 pair is", "2 pairs are": the start of a count of records."""
    return "%s %s" % (counted(count, "pair"), "is" if count == 1 else "are")


def legible(name):
    """The unicode name as a byte string of the host's paths: each character
    that they carry as itself, each other one as its code point, <U+03B1>
    (no file name holds "<"), so that the line names the file the user
    sees."""
    encoding = sys.getfilesystemencoding() or "ascii"
    shown, k = [], 0
    while k < len(name):
        point, k = ord(name[k]), k + 1
        # A narrow build holds a character past U+FFFF as two surrogates.
        if 0xd800 <= point < 0xdc00 and k < len(name) and 0xdc00 <= ord(name[k]) < 0xe000:
            point, k = 0x10000 + ((point - 0xd800) << 10) + (ord(name[k]) - 0xdc00), k + 1
        elif host.byte_paths_carry(name[k - 1]):
            shown.append(name[k - 1].encode(encoding))
            continue
        shown.append("<U+%04X>" % point)
    return "".join(shown)
