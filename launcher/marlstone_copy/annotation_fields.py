"""The two fields of a VOC annotation that name its image, `<filename>` and
`<path>` (children of the root element), rewritten for a new name by editing
only the bytes of their text: everything else (the declaration, attributes
and their quoting, comments, line ends, a byte-order mark, the encoding)
stays byte for byte.  The host's expat parser finds the fields and the byte
offsets of their text; the file is never re-serialised."""
import codecs
import xml.parsers.expat
from xml.sax.saxutils import escape

FIELDS = ("filename", "path")
SEPARATORS = "/\\"


class NotWellFormed(ValueError):
    """The annotation cannot be parsed; it is left as it is."""


class _Field(object):
    """Where a field's text stands: [(start byte, text)] of its character
    data, and the byte where the run of character data ended."""

    def __init__(self):
        self.pieces = []
        self.end = None


def _codec(data, declared):
    """The codec the document is written in, for the bytes put into it."""
    if data.startswith(codecs.BOM_UTF16_LE):
        return "utf-16-le"
    if data.startswith(codecs.BOM_UTF16_BE):
        return "utf-16-be"
    name = (declared or "utf-8").lower()
    return "utf-16-be" if name.replace("_", "-") in ("utf-16", "utf16") else name


def find_fields(data):
    """({field name: _Field} of the first <filename> and <path> under the
    root, the document's codec).  Raises NotWellFormed."""
    parser = xml.parsers.expat.ParserCreate()
    found, state = {}, {"depth": 0, "open": None, "declared": None}

    def close_text():
        field = state["open"]
        if field is not None and field.pieces and field.end is None:
            field.end = parser.CurrentByteIndex

    def start(name, attrs):
        close_text()
        state["depth"] += 1
        state["open"] = None
        if state["depth"] == 2 and name in FIELDS and name not in found:
            state["open"] = found[name] = _Field()

    def end(name):
        close_text()
        state["depth"] -= 1
        state["open"] = None

    def text(data_):
        field = state["open"]
        if field is not None and field.end is None:
            field.pieces.append((parser.CurrentByteIndex, data_))

    def declaration(version, encoding, standalone):
        state["declared"] = encoding

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = text
    parser.CommentHandler = lambda _: close_text()
    parser.ProcessingInstructionHandler = lambda *_: close_text()
    parser.XmlDeclHandler = declaration
    try:
        parser.Parse(data, True)
    except xml.parsers.expat.ExpatError as e:
        raise NotWellFormed("not well-formed: %s" % e)
    return found, _codec(data, state["declared"])


def _core(raw):
    """(start, end) of raw text without the white space around it."""
    stripped = raw.strip()
    if not stripped:
        return None
    start = raw.index(stripped)
    return start, start + len(stripped)


def _edit(data, field, codec, new_text, last_part_of=None):
    """(start byte, end byte, new bytes) for a field's text, or None.
    last_part_of: replace only the last path part, and only when the field's
    value ends in that name."""
    if not field.pieces or field.end is None:
        return None
    start = field.pieces[0][0]
    raw = data[start:field.end].decode(codec)
    core = _core(raw)
    if core is None:
        return None
    lo, hi = core
    if last_part_of is not None:
        value = u"".join(t for _, t in field.pieces).strip()
        cut = max(value.rfind(s) for s in SEPARATORS)
        if value[cut + 1:] != last_part_of:
            return None
        lo = max(raw.rfind(s, lo, hi) for s in SEPARATORS) + 1
    begin = start + len(raw[:lo].encode(codec))
    finish = start + len(raw[:hi].encode(codec))
    return begin, finish, escape(new_text).encode(codec)


def updated(data, old_image, new_image):
    """The annotation bytes with <filename> naming new_image, and <path> too
    where its last part names old_image; the same bytes when it has neither.
    Names are unicode.  Raises NotWellFormed, also for an encoding that the
    host has no codec for."""
    found, codec = find_fields(data)
    try:
        codecs.lookup(codec)
    except LookupError:
        raise NotWellFormed("written in %s, which this host cannot encode" % codec)
    edits = []
    if "filename" in found:
        edits.append(_edit(data, found["filename"], codec, new_image))
    if "path" in found:
        edits.append(_edit(data, found["path"], codec, new_image, last_part_of=old_image))
    for begin, finish, text in sorted((e for e in edits if e), reverse=True):
        data = data[:begin] + text + data[finish:]
    return data
