"""The two fields of a VOC annotation that name its image, `<filename>` and
`<path>` (children of the root element): read as text values, and
rewritten for a new name by replacing what stands between a field's start
tag and its end tag, every other byte kept (the declaration, the tags and
their attributes, comments outside the fields, line ends, a byte-order
mark, the encoding).  The file is never re-serialised.

The document is decoded with the codec its byte-order mark or declaration
names (any character encoding the host has a codec for, multi-byte ones
too) and parsed by the host's expat as UTF-8, so that expat never meets an
encoding it cannot read; offsets into the text map back to bytes only
where the codec gives those bytes again.  An edit is kept only when the
edited document parses again with the fields holding the values intended;
anything else leaves the annotation as copied, with the reason."""
import re
import xml.parsers.expat

from marlstone_copy.formats.xml_text import LeftAsCopied, NotWellFormed, codec_of, decoded

FIELDS = ("filename", "path")
SEPARATORS = u"/\\"
XML_SPACE = u" \t\r\n"
PARSE_CODEC = "utf-8"
# A start tag, in the UTF-8 bytes that expat parses; "/" before its ">"
# for an empty element.
START_TAG = re.compile(r"""<[^\s/>]+(?:\s*[^\s=/>]+\s*=\s*(?:"[^"]*"|'[^']*'))*\s*(/?)>""")
# What a field holding no element is made of.
CONTENT_PIECE = re.compile(u"<!--.*?-->|<\\?.*?\\?>|<!\\[CDATA\\[.*?\\]\\]>|[^<]+", re.S)


class Field(object):
    """A field as it stands in the text: start, end (the characters
    between its tags), its text value (character data, CDATA and
    references resolved), and the first element it holds, if any."""

    def __init__(self, name):
        self.name = name
        self.start = self.end = None
        self.pieces = []
        self.child = None

    @property
    def value(self):
        return u"".join(self.pieces)


def _fields_in(text):
    """{name: Field} of the first <filename> and <path> under the root of
    the text, offsets in characters.  Raises NotWellFormed."""
    buf = text.encode(PARSE_CODEC)
    parser = xml.parsers.expat.ParserCreate(PARSE_CODEC)
    found, state = {}, {"depth": 0, "open": None}

    def start(name, attrs):
        state["depth"] += 1
        field = state["open"]
        if field is not None:
            field.child = field.child or name
        elif state["depth"] == 2 and name in FIELDS and name not in found:
            tag = START_TAG.match(buf, parser.CurrentByteIndex)
            if tag is None:     # raised through Parse()
                raise LeftAsCopied("<%s>'s start tag cannot be read here" % name.encode("utf-8"))
            field = found[str(name)] = Field(str(name))     # one of FIELDS, in ASCII
            field.start = tag.end()
            if tag.group(1):        # an empty element: nothing between tags
                field.end = field.start
            else:
                state["open"] = field

    def end(name):
        field = state["open"]
        if field is not None and state["depth"] == 2:
            field.end = parser.CurrentByteIndex
            state["open"] = None
        state["depth"] -= 1

    def characters(data):
        field = state["open"]
        if field is not None and state["depth"] == 2:
            field.pieces.append(data)

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = characters
    try:
        parser.Parse(buf, True)
    except xml.parsers.expat.ExpatError as e:
        raise NotWellFormed("not well-formed: %s" % e)
    for field in found.values():
        field.start, field.end = (len(buf[:k].decode(PARSE_CODEC)) for k in (field.start, field.end))
    return found


class Document(object):
    """An annotation's bytes as text: its codec, the text, its fields.
    Raises LeftAsCopied (NotWellFormed where it cannot be parsed)."""

    def __init__(self, data):
        self.data = data
        self.codec = codec_of(data)
        self.text = decoded(data, self.codec)
        self.fields = _fields_in(self.text)

    def values(self):
        return dict((name, field.value) for name, field in self.fields.items())

    def byte_at(self, k):
        """The byte offset of the character offset k; raises LeftAsCopied
        where the codec does not give the document's own bytes up to it."""
        head = self.text[:k].encode(self.codec)
        if self.data[:len(head)] != head:
            raise LeftAsCopied("cannot be edited safely in %s: its bytes are not the codec's own" % self.codec)
        return len(head)


def field_values(data):
    """{field name: text value} of the fields the annotation holds.  Raises
    LeftAsCopied (NotWellFormed where it cannot be parsed)."""
    return Document(data).values()


def escape_text(text):
    """text as character data that parses back to text itself: markup
    characters as entities, a carriage return (which a parser reads as a
    line end) as a reference."""
    return (text.replace(u"&", u"&amp;").replace(u"<", u"&lt;").replace(u">", u"&gt;")
            .replace(u"\r", u"&#13;"))


def _normalised(space):
    """Literal white space as a parser reads it: line ends as "\\n"."""
    return space.replace(u"\r\n", u"\n").replace(u"\r", u"\n")


def _plain_name(raw, core):
    """(start, end) of core in raw, the field's content, where core stands
    there as literal text in one piece (no reference, no CDATA) and the
    rest is white space, comments and processing instructions; else None."""
    at, found = 0, None
    for m in CONTENT_PIECE.finditer(raw):
        if m.start() != at:
            return None
        at, piece = m.end(), m.group()
        if piece.startswith(u"<"):
            if piece.startswith(u"<![CDATA["):
                return None
            continue
        if u"&" in piece:
            return None
        name = piece.strip(XML_SPACE)
        if not name:
            continue
        if found is not None or name != core:
            return None
        found = m.start() + piece.index(name)
    if at != len(raw) or found is None:
        return None
    return found, found + len(core)


def _new_content(raw, value, core, new_core):
    """The content for a field whose name is not plain text: its value with
    core replaced by new_core, escaped; the literal white space it begins
    and ends in kept as it stands."""
    lead = len(raw) - len(raw.lstrip(XML_SPACE))
    trail = len(raw) - len(raw.rstrip(XML_SPACE))
    lead_raw, trail_raw = raw[:lead], raw[len(raw) - trail:]
    start = len(value) - len(value.lstrip(XML_SPACE))
    end = len(value.rstrip(XML_SPACE))
    # The literal white space stands for the value's first and last characters.
    before = value[len(_normalised(lead_raw)):start]
    after = value[end:len(value) - len(_normalised(trail_raw))]
    return lead_raw + escape_text(before + new_core + after) + trail_raw


def _edit(doc, field, new_image, last_part_of=None):
    """(start, end, new content, the field's name, its new value) of the
    field's content in the text, or None where it is left as it stands: it
    holds no name, or (last_part_of given) its value does not end in that
    name, or it names the new image already.  Raises LeftAsCopied for a
    field that holds an element."""
    if field.child is not None:
        raise LeftAsCopied("<%s> holds the element <%s>, not text alone" % (field.name, field.child.encode("utf-8")))
    value = field.value
    core = value.strip(XML_SPACE)
    if not core:
        return None
    cut = max(core.rfind(s) for s in SEPARATORS)
    if last_part_of is not None and core[cut + 1:] != last_part_of:
        return None
    kept = core[:cut + 1] if last_part_of is not None else u""
    new_core = kept + new_image
    if new_core == core:
        return None
    start = len(value) - len(value.lstrip(XML_SPACE))
    new_value = value[:start] + new_core + value[start + len(core):]
    raw = doc.text[field.start:field.end]
    plain = _plain_name(raw, core)
    if plain is not None:
        lo, hi = plain
        return field.start + lo + len(kept), field.start + hi, escape_text(new_image), field.name, new_value
    return field.start, field.end, _new_content(raw, value, core, new_core), field.name, new_value


def _outside(doc, names):
    """The document's text outside the contents of the fields named."""
    spans = sorted((doc.fields[n].start, doc.fields[n].end) for n in names if n in doc.fields)
    ends = [0] + [end for _, end in spans]
    starts = [start for start, _ in spans] + [len(doc.text)]
    return [doc.text[a:b] for a, b in zip(ends, starts)]


def updated(data, old_image, new_image):
    """The annotation bytes with <filename> naming new_image, and <path> too
    where its last part names old_image; the same bytes where neither
    changes.  Names are unicode.  Raises LeftAsCopied (NotWellFormed for a
    document that cannot be parsed), naming why."""
    doc = Document(data)
    edits = []
    if "filename" in doc.fields:
        edits.append(_edit(doc, doc.fields["filename"], new_image))
    if "path" in doc.fields:
        edits.append(_edit(doc, doc.fields["path"], new_image, last_part_of=old_image))
    edits = sorted(e for e in edits if e)
    if not edits:
        return data
    out, at = [], 0
    for start, end, content, _, _ in edits:
        out += [data[doc.byte_at(at):doc.byte_at(start)], content.encode(doc.codec, "xmlcharrefreplace")]
        at = end
    out.append(data[doc.byte_at(at):])
    result = "".join(out)
    _check(doc, result, edits)
    return result


def _check(doc, result, edits):
    """Raises LeftAsCopied unless result, the edited bytes, reads as the
    document did outside the edited fields, and those hold their new values."""
    intended = doc.values()
    intended.update((name, value) for _, _, _, name, value in edits)
    names = [name for _, _, _, name, _ in edits]
    try:
        again = Document(result)
    except LeftAsCopied as e:
        again, why = None, e
    else:
        why = "it would read otherwise"
    if again is None or again.codec != doc.codec or again.values() != intended or \
            _outside(again, names) != _outside(doc, names):
        raise LeftAsCopied("cannot be edited safely in %s: %s" % (doc.codec, why))
