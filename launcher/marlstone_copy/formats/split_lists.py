"""The split lists of a dataset (ImageSets/Main, Layout and Segmentation:
train.txt, val.txt, cat_train.txt, ...): each line a base name, then the
rest of the line (the columns of a per-class list, the line end); carried
to a destination with each old base name replaced by its new one, the lines
a list there already has kept and the ones it lacks added after them
(passes/splits.py writes them).

A list is read and written in the encoding its file is in (ListText): the
one its byte-order mark names, or UTF-8 where its bytes are UTF-8; its
names then meet the pairs' names as text, whatever encoding the host gives
those in (host.name_encoding).  A list in neither is taken as bytes
in the host's own encoding of names, as its names are met there."""
import codecs
import os
import re

from marlstone_copy import host
from marlstone_copy.formats import layout

LINE = re.compile(r"(\s*)(\S+)(.*)\Z", re.S)
# A line with its end, as a byte string splits into lines: at CR, LF and
# CRLF alone (unicode's splitlines() splits at more).
_LINES = re.compile(r"[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+\Z")
# The byte-order marks and their encodings, the longer marks first (UTF-32
# LE's starts with UTF-16 LE's).
MARKS = [(codecs.BOM_UTF32_LE, "utf-32-le"), (codecs.BOM_UTF32_BE, "utf-32-be"), (codecs.BOM_UTF8, "utf-8"),
         (codecs.BOM_UTF16_LE, "utf-16-le"), (codecs.BOM_UTF16_BE, "utf-16-be")]


def _lines(data):
    return _LINES.findall(data)


class ListText(object):
    """A list's bytes as the text they hold (codec the encoding, mark the
    byte-order mark they start with), or as the bytes themselves where
    they are in neither a marked encoding nor UTF-8 (codec None)."""

    def __init__(self, data):
        self.mark, self.codec, self.text = "", None, data
        for mark, codec in MARKS + [("", "utf-8")]:
            if data.startswith(mark):
                try:
                    self.text = data[len(mark):].decode(codec)
                except UnicodeDecodeError:
                    continue
                self.mark, self.codec = mark, codec
                break

    def names(self, names):
        """{name: value} of names and values as the host gives them, as
        this list's text spells them (a name that the host's encoding
        cannot decode cannot be in it)."""
        if self.codec is None:
            return names
        encoding, spelled = host.name_encoding(), {}
        for name, value in names.items():
            try:
                spelled[name.decode(encoding)] = value.decode(encoding) if isinstance(value, str) else value
            except UnicodeDecodeError:
                pass
        return spelled

    def shown(self, name):
        """A name of this list's text as a message shows it: as the host
        spells names, or escaped where the host cannot spell it."""
        if self.codec is None:
            return name
        encoding = host.name_encoding()
        try:
            spelled = name.encode(encoding)
            if spelled.decode(encoding) == name:
                return spelled
        except UnicodeError:
            pass
        return name.encode("unicode_escape")

    def bare(self, text):
        """text in this list's encoding, without the mark."""
        return text if self.codec is None else text.encode(self.codec)

    def encode(self, text):
        """text as a whole list in this list's encoding, with its mark."""
        return text if self.codec is None else self.mark + text.encode(self.codec)


def source_lists(src):
    """(folder, name) of every .txt list under ROOT/ImageSets/{Main,Layout,Segmentation}."""
    found = []
    for folder in layout.SPLIT_FOLDERS:
        where = layout.split_folder(src, folder)
        try:
            entries = sorted(host.list_folder(where))
        except OSError:
            continue
        found += [(folder, e) for e in entries
                  if e.endswith(layout.SPLIT_EXT) and os.path.isfile(os.path.join(where, e))]
    return found


def mapped_lines(data, new_of):
    """(the lines of a list with old names mapped to new ones, each ending in
    a line end; the names it holds that new_of does not map)."""
    lines, missing = [], []
    for line in _lines(data):
        m = LINE.match(line)
        if m is None or not m.group(2):
            continue
        lead, name, rest = m.groups()
        if name not in new_of:
            missing.append(name)
            continue
        if not rest.endswith(("\n", "\r")):
            rest += "\n"
        lines.append(lead + new_of[name] + rest)
    return lines, missing


def merged(existing, lines):
    """existing bytes with lines after them, in their order: those of its
    own lines that are among lines (an earlier carry's, of part of the
    pairs) move to their places there, so that the carried lines stand in
    the source list's order whatever runs carried them."""
    carried_lines = set(line.rstrip("\r\n") for line in lines)
    own, had = [], {}
    for line in _lines(existing):
        bare = line.rstrip("\r\n")
        if bare not in carried_lines:
            own.append(line)
        elif line != bare:
            had.setdefault(bare, line)      # as it stands, with its own line end
    rest = existing[:0].join(own)
    if rest and not rest.endswith(("\n", "\r")):
        rest += "\n"
    result = rest + existing[:0].join(had.get(line.rstrip("\r\n"), line) for line in lines)
    return existing if result.rstrip("\r\n") == existing.rstrip("\r\n") else result


def read_list(path):
    """The bytes of the split list at path, or "" where there is none."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except IOError:
        return ""


def carried(source, existing, new_of):
    """(the bytes of a list after the source list's bytes are carried onto
    existing, DST's list of that name ("" for none), with its names
    {old: new} as the host gives them; the names that new_of does not map,
    as a message shows them).  The list is written in DST's list's
    encoding, or in the source's where DST has none."""
    source, dst_list = ListText(source), ListText(existing)
    lines, missing = mapped_lines(source.text, source.names(new_of))
    missing = [source.shown(n) for n in missing]
    if not existing:
        return source.encode("".join(lines)), missing
    if source.codec is None or dst_list.codec is None:
        # An encoding that cannot be told: the lines added as bytes.
        return merged(existing, [source.bare(line) for line in lines]), missing
    return dst_list.encode(merged(dst_list.text, lines)), missing


def split_lists_of(root):
    """The paths of root's split lists."""
    return [os.path.join(layout.split_folder(root, folder), name) for folder, name in source_lists(root)]


def without_names(data, names):
    """data, a list's bytes, without the lines whose name is one of names
    (as the host gives them)."""
    return renamed(data, dict.fromkeys(names))


def renamed(data, new_of):
    """data, a list's bytes, with the name of each line that new_of maps
    (as the host gives names) put as the name it maps to, the rest of the
    line kept; a name it maps to None drops its line."""
    text = ListText(data)
    new_of = text.names(new_of)
    kept = []
    for line in _lines(text.text):
        m = LINE.match(line)
        if m is None or m.group(2) not in new_of:
            kept.append(line)
        elif new_of[m.group(2)] is not None:
            kept.append(m.group(1) + new_of[m.group(2)] + m.group(3))
    return text.encode(text.text[:0].join(kept))
