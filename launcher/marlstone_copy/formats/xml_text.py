"""An XML document's text: the codec its bytes are written in, as its
byte-order mark or its declaration names it (any character encoding the
host has a codec for, multi-byte ones too), and the text decoded with it;
and why a document cannot be edited safely (LeftAsCopied, NotWellFormed),
in words."""
import codecs
import re
import xml.parsers.expat

# Codecs the host has that are no character encoding of a text: a
# declaration naming one is refused, not decoded.
NOT_TEXT_CODECS = frozenset(["unicode-escape", "raw-unicode-escape", "string-escape", "idna", "punycode",
                             "unicode-internal", "undefined"])
# Byte-order marks and the codec each begins (UTF-32's before UTF-16's,
# whose mark begins UTF-32-LE's), that codec keeping the mark as a
# character so that offsets count it.
MARKS = ((codecs.BOM_UTF32_LE, "utf-32-le"), (codecs.BOM_UTF32_BE, "utf-32-be"),
         (codecs.BOM_UTF8, "utf-8"), (codecs.BOM_UTF16_LE, "utf-16-le"), (codecs.BOM_UTF16_BE, "utf-16-be"))
# The first bytes of a document without a mark in UTF-16, "<?".
UNMARKED_UTF16 = (("<\0?\0", "utf-16-le"), ("\0<\0?", "utf-16-be"))
DECLARATION = re.compile(u"\ufeff?<\\?xml\\s+version\\s*=\\s*([\"'])[^\"']*\\1\\s+"
                         u"encoding\\s*=\\s*([\"'])([A-Za-z][A-Za-z0-9._-]*)\\2")
NATIVE_CODECS = ("utf-8", "utf-16-le", "utf-16-be", "iso8859-1", "ascii")      # expat reads these itself


class LeftAsCopied(ValueError):
    """The annotation cannot be edited safely; it is left as it is.  The
    words say why."""


class NotWellFormed(LeftAsCopied):
    """The annotation cannot be parsed."""


def _declared(data, family):
    """The encoding name the XML declaration gives, or None."""
    head = data[:1024].decode(family or "latin-1", "replace")
    m = DECLARATION.match(head)
    return m and m.group(3)


def _text_codec(name):
    """The codec's own name for an encoding a document declares; raises
    LeftAsCopied where the host has none, or it is no text encoding."""
    try:
        info = codecs.lookup(name)
    except LookupError:
        raise LeftAsCopied("declares the encoding %r, which this host has no codec for" % str(name))
    if info.name in NOT_TEXT_CODECS or not getattr(info, "_is_text_encoding", True):
        raise LeftAsCopied("declares the encoding %r, which is no character encoding" % str(name))
    return info.name


def codec_of(data):
    """The codec the document's bytes are written in: its byte-order mark's
    (or UTF-16's, by its first bytes), else the one it declares, else
    UTF-8.  Raises LeftAsCopied for a declaration that cannot be read so."""
    family = next((codec for mark, codec in MARKS if data.startswith(mark)), None)
    family = family or next((codec for start, codec in UNMARKED_UTF16 if data.startswith(start)), None)
    declared = _declared(data, family)
    if declared is None:
        return family or "utf-8"
    codec = _text_codec(declared)
    if family is None:
        if u"<?xml".encode(codec, "replace") != "<?xml":
            raise NotWellFormed("not well-formed: declares the encoding %r, which its first bytes are not in"
                                % str(declared))
        return codec
    if not codec.startswith(family[:6]):
        raise NotWellFormed("not well-formed: declares the encoding %r, and its byte-order mark is %s's"
                            % (str(declared), family[:6].upper()))
    return family


def decoded(data, codec):
    """The text of data, written in codec; raises NotWellFormed where it is
    not, with expat's own words where expat reads that codec itself."""
    try:
        return data.decode(codec)
    except UnicodeError as e:
        if codec in NATIVE_CODECS:
            # Expat reads this encoding itself: its own words, line and column.
            parser = xml.parsers.expat.ParserCreate()
            try:
                parser.Parse(data, True)
            except xml.parsers.expat.ExpatError as found:
                raise NotWellFormed("not well-formed: %s" % found)
            except (ValueError, LookupError):
                pass
        raise NotWellFormed("not well-formed: not %s text from byte %d on" % (codec, getattr(e, "start", 0) + 1))
