# -*- coding: utf-8 -*-
"""The annotation edit: <filename>, and <path> where it names the old image,
name the new image, whatever the field's content holds (CDATA, comments,
references, processing instructions) and whatever encoding the document
declares; every byte outside the fields' contents stays; what cannot be
edited safely is refused with its reason."""
import codecs
import random

from cases import TableTest
from marlstone_copy.formats.annotation_fields import LeftAsCopied, NotWellFormed, field_values, updated

OLD, NEW = u"2007_000027.jpg", u"1a2b3c4d.jpg"


def doc(body):
    return "<annotation>%s</annotation>" % body


# (case, annotation, the same after the edit)
EDITS = [
    ("filename", doc("<filename>2007_000027.jpg</filename>"), doc("<filename>1a2b3c4d.jpg</filename>")),
    ("white space around the text stays",
     "<annotation>\n\t<filename>\n  2007_000027.jpg  \n</filename>\n</annotation>\n",
     "<annotation>\n\t<filename>\n  1a2b3c4d.jpg  \n</filename>\n</annotation>\n"),
    ("a path that ends in the old image",
     doc("<filename>x.jpg</filename><path>C:\\data\\VOC\\2007_000027.jpg</path>"),
     doc("<filename>1a2b3c4d.jpg</filename><path>C:\\data\\VOC\\1a2b3c4d.jpg</path>")),
    ("a path that names another file stays",
     doc("<path>/data/other.jpg</path>"), doc("<path>/data/other.jpg</path>")),
    ("only the root's own children",
     doc("<object><filename>2007_000027.jpg</filename></object>"),
     doc("<object><filename>2007_000027.jpg</filename></object>")),
    ("the declaration, attributes and comments stay",
     "<?xml version='1.0'?><!-- c --><annotation a=\"1\"><filename>2007_000027.jpg</filename></annotation>",
     "<?xml version='1.0'?><!-- c --><annotation a=\"1\"><filename>1a2b3c4d.jpg</filename></annotation>"),
    ("a start tag whose attribute holds '>'", doc("<filename a='>' b=\"/>\">x.jpg</filename>"),
     doc("<filename a='>' b=\"/>\">1a2b3c4d.jpg</filename>")),
    ("no field", "<annotation><size>1</size></annotation>", "<annotation><size>1</size></annotation>"),
    ("empty fields stay", doc("<filename/><path></path>"), doc("<filename/><path></path>")),
    ("a field that names the new image already stays",
     doc("<filename> 1a2b3c4d.jpg</filename><path>/d/1a2b3c4d.jpg</path>"),
     doc("<filename> 1a2b3c4d.jpg</filename><path>/d/1a2b3c4d.jpg</path>")),
    ("the first field of a name alone", doc("<filename>a.jpg</filename><filename>b.jpg</filename>"),
     doc("<filename>1a2b3c4d.jpg</filename><filename>b.jpg</filename>")),
]

# The field's content replaced whole: (case, annotation, the same after the edit)
CDATA = [
    ("a CDATA section", doc("<filename><![CDATA[cdata.jpg]]></filename>"), doc("<filename>1a2b3c4d.jpg</filename>")),
    ("CDATA with literal white space around it, which stays",
     doc("<filename>\r\n  <![CDATA[cdata.jpg]]>\r\n</filename>"), doc("<filename>\r\n  1a2b3c4d.jpg\r\n</filename>")),
    ("CDATA holding white space, which the value keeps", doc("<filename><![CDATA[ a.jpg\t]]></filename>"),
     doc("<filename> 1a2b3c4d.jpg\t</filename>")),
    ("part of a name in CDATA", doc("<filename>20<![CDATA[07_000027]]>.jpg</filename>"),
     doc("<filename>1a2b3c4d.jpg</filename>")),
    ("a path in CDATA", doc("<path><![CDATA[/a&b/<c>/2007_000027.jpg]]></path>"),
     doc("<path>/a&amp;b/&lt;c&gt;/1a2b3c4d.jpg</path>")),
    ("a path in CDATA naming another file stays", doc("<path><![CDATA[/d/other.jpg]]></path>"),
     doc("<path><![CDATA[/d/other.jpg]]></path>")),
]
COMMENTS = [
    ("a comment inside the name", doc("<filename>comm<!-- x -->ent.jpg</filename>"),
     doc("<filename>1a2b3c4d.jpg</filename>")),
    ("comments around a plain name stay",
     doc("<filename><!-- old -->\n  2007_000027.jpg\n  <!-- was renamed --></filename>"),
     doc("<filename><!-- old -->\n  1a2b3c4d.jpg\n  <!-- was renamed --></filename>")),
    ("a comment that holds the name stays, the name is replaced",
     doc("<filename><!-- a.jpg -->a.jpg</filename>"), doc("<filename><!-- a.jpg -->1a2b3c4d.jpg</filename>")),
    ("a comment inside a path", doc("<path>/d/<!-- x -->2007_000027.jpg</path>"),
     doc("<path>/d/1a2b3c4d.jpg</path>")),
    ("a comment inside the path's old name", doc("<path>/d/2007_<!-- x -->000027.jpg</path>"),
     doc("<path>/d/1a2b3c4d.jpg</path>")),
]
REFERENCES = [
    ("an entity in the text", doc("<filename>a&amp;b.jpg</filename>"), doc("<filename>1a2b3c4d.jpg</filename>")),
    ("an entity in the path's folders, which stays as text",
     doc("<path>/a&amp;b/&lt;x&gt;/2007_000027.jpg</path>"), doc("<path>/a&amp;b/&lt;x&gt;/1a2b3c4d.jpg</path>")),
    ("a character reference", doc("<filename>&#50;007_000027.jpg</filename>"),
     doc("<filename>1a2b3c4d.jpg</filename>")),
    ("a hexadecimal reference in the path's old name", doc("<path>/d/2007&#x5f;000027.jpg</path>"),
     doc("<path>/d/1a2b3c4d.jpg</path>")),
    ("a referenced carriage return stays one", doc("<filename>&#13;a.jpg</filename>"),
     doc("<filename>&#13;1a2b3c4d.jpg</filename>")),
    ("an entity of the document's own", "<!DOCTYPE annotation [<!ENTITY n '2007_000027.jpg'>]>"
     + doc("<path>/d/&n;</path>"), "<!DOCTYPE annotation [<!ENTITY n '2007_000027.jpg'>]>"
     + doc("<path>/d/1a2b3c4d.jpg</path>")),
    ("a reference to a character that the encoding lacks",
     "<?xml version='1.0' encoding='iso-8859-1'?>" + doc("<path>/&#x4e2d;/2007_000027.jpg</path>"),
     "<?xml version='1.0' encoding='iso-8859-1'?>" + doc("<path>/&#20013;/1a2b3c4d.jpg</path>")),
]
INSTRUCTIONS = [
    ("a processing instruction inside the name", doc("<filename>a<?pi x?>b.jpg</filename>"),
     doc("<filename>1a2b3c4d.jpg</filename>")),
    ("one before a plain name stays", doc("<filename><?pi x?> a.jpg</filename>"),
     doc("<filename><?pi x?> 1a2b3c4d.jpg</filename>")),
    ("one inside a path", doc("<path>/d<?pi?>/2007_000027.jpg</path>"), doc("<path>/d/1a2b3c4d.jpg</path>")),
]

# (case, the encoding declared, the codec, the byte-order mark, a text in it)
TEMPLATE = (u"<?xml version='1.0' encoding='%s'?>\r\n<annotation><owner>%s</owner>"
            u"<filename>%s</filename><path>/%s/%s</path></annotation>")
ENCODINGS = [
    ("GB2312", "gb2312", "gb2312", "", u"\u8868\u683c"),
    ("Shift_JIS, whose second bytes may be a backslash's", "Shift_JIS", "shift_jis", "", u"\u8868\u30c7"),
    ("Big5", "Big5", "big5", "", u"\u8868"),
    ("EUC-KR", "EUC-KR", "euc-kr", "", u"\u8868"),
    ("a single-byte encoding expat lacks", "KOI8-R", "koi8-r", "", u"\u0434\u0430\u043d"),
    ("windows-1252", "windows-1252", "cp1252", "", u"\u20ac"),
    ("Latin-1", "ISO-8859-1", "latin-1", "", u"Jos\xe9"),
    ("US-ASCII", "US-ASCII", "ascii", "", u"data"),
    ("UTF-8 with its mark", "utf-8", "utf-8", codecs.BOM_UTF8, u"\xe9\u8868"),
    ("UTF-16 with its mark", "UTF-16", "utf-16-le", codecs.BOM_UTF16_LE, u"\xe9\u8868"),
    ("UTF-16 big-endian with its mark", "UTF-16", "utf-16-be", codecs.BOM_UTF16_BE, u"\u8868"),
    ("UTF-16 without a mark", "UTF-16", "utf-16-le", "", u"\u8868"),
]

# (case, annotation, the class refused with, its words)
REFUSALS = [
    ("a filename that holds an element", doc("<filename>a<b/>c.jpg</filename>"), LeftAsCopied,
     "<filename> holds the element <b>, not text alone"),
    ("a path that holds one", doc("<filename>x.jpg</filename><path>/d/<i>2007_000027.jpg</i></path>"),
     LeftAsCopied, "<path> holds the element <i>, not text alone"),
    ("an element from an entity", "<!DOCTYPE annotation [<!ENTITY e '<b>x</b>'>]>"
     + doc("<filename>&e;.jpg</filename>"), LeftAsCopied, "<filename> holds the element <b>, not text alone"),
    ("an encoding unknown here", "<?xml version='1.0' encoding='x-made-up'?>" + doc("<filename>a.jpg</filename>"),
     LeftAsCopied, "declares the encoding 'x-made-up', which this host has no codec for"),
    ("a codec that is no character encoding", "<?xml version='1.0' encoding='base64'?><annotation/>",
     LeftAsCopied, "declares the encoding 'base64', which is no character encoding"),
    ("an escape codec", "<?xml version='1.0' encoding='unicode_escape'?><annotation/>",
     LeftAsCopied, "declares the encoding 'unicode_escape', which is no character encoding"),
    ("a mark that the declaration denies", codecs.BOM_UTF8 + "<?xml version='1.0' encoding='gb2312'?><annotation/>",
     NotWellFormed, "not well-formed: declares the encoding 'gb2312', and its byte-order mark is UTF-8's"),
    ("UTF-16 declared, written in bytes", "<?xml version='1.0' encoding='UTF-16'?><annotation/>",
     NotWellFormed, "not well-formed: declares the encoding 'UTF-16', which its first bytes are not in"),
    ("bytes not of the encoding declared",
     "<?xml version='1.0' encoding='gb2312'?>" + doc("<filename>\xff\xff.jpg</filename>"), NotWellFormed,
     "not well-formed: not gb2312 text from byte 62 on"),
    ("bytes not UTF-8", doc("<filename>\xff.jpg</filename>"), NotWellFormed,
     "not well-formed: not well-formed (invalid token): line 1, column 22"),
    ("a mismatched tag", doc("<filename>a.jpg</annotation>"), NotWellFormed,
     "not well-formed: mismatched tag: line 1, column 29"),
    ("nothing", "", NotWellFormed, "not well-formed: no element found: line 1, column 0"),
    ("not XML", "not xml", NotWellFormed, "not well-formed: syntax error: line 1, column 0"),
]


class AnnotationEditTest(TableTest):

    def check_edit(self, data, want):
        self.assertEqual(updated(data, OLD, NEW), want)
        # The edit of an edited annotation changes nothing: a pass run again.
        self.assertEqual(updated(want, OLD, NEW), want)

    def test_each_edit_changes_the_fields_alone(self):
        self.each_case(EDITS, self.check_edit)

    def test_cdata_sections_are_replaced_with_the_text(self):
        self.each_case(CDATA, self.check_edit)

    def test_comments_inside_a_name_go_with_it(self):
        self.each_case(COMMENTS, self.check_edit)

    def test_references_are_resolved_before_the_path_is_judged(self):
        self.each_case(REFERENCES, self.check_edit)

    def test_processing_instructions_inside_a_name_go_with_it(self):
        self.each_case(INSTRUCTIONS, self.check_edit)

    def test_each_declared_encoding_is_edited_in_its_own_bytes(self):
        def check(declared, codec, mark, text):
            data = mark + (TEMPLATE % (declared, text, OLD, text, OLD)).encode(codec)
            want = mark + (TEMPLATE % (declared, text, NEW, text, NEW)).encode(codec)
            self.check_edit(data, want)
        self.each_case(ENCODINGS, check)

    def test_a_name_that_a_backslash_byte_ends_is_judged_by_its_characters(self):
        # In Shift_JIS the second byte of this character is 0x5C, a
        # backslash's: the path's last part is the whole name.
        old = u"\u8868.jpg"
        data = (TEMPLATE % ("Shift_JIS", u"x", old, u"d", old)).encode("shift_jis")
        self.assertEqual(updated(data, old, NEW), (TEMPLATE % ("Shift_JIS", u"x", NEW, u"d", NEW)).encode("shift_jis"))

    def test_a_new_name_is_escaped_as_text_and_as_the_encoding_can_hold_it(self):
        data = doc("<filename>a.jpg</filename>")
        self.assertEqual(updated(data, OLD, u"a&<b.jpg"), doc("<filename>a&amp;&lt;b.jpg</filename>"))
        data = "<?xml version='1.0' encoding='ascii'?>" + doc("<filename>a.jpg</filename>")
        self.assertEqual(updated(data, OLD, u"\xe9_1a2b.jpg"),
                         "<?xml version='1.0' encoding='ascii'?>" + doc("<filename>&#233;_1a2b.jpg</filename>"))

    def test_what_cannot_be_edited_safely_is_refused_with_why(self):
        def check(data, refused, why):
            try:
                updated(data, OLD, NEW)
            except LeftAsCopied as e:
                self.assertEqual((type(e), str(e)), (refused, why))
            else:
                self.fail("edited")
        self.each_case(REFUSALS, check)

    def test_field_values_resolve_what_the_content_holds(self):
        data = doc("<filename> <![CDATA[a]]>&amp;<!-- c -->b&#46;jpg </filename><object><path>x</path></object>")
        self.assertEqual(field_values(data), {"filename": u" a&b.jpg "})
        self.assertEqual(field_values((TEMPLATE % ("Big5", u"\u8868", u"\u8868", u"d", OLD)).encode("big5")),
                         {"filename": u"\u8868", "path": u"/d/" + OLD})


# What mangled annotations are made of: field contents of these pieces, in
# these encodings, some with a byte changed anywhere.
PIECES = [u"2007_000027.jpg", u"<![CDATA[2007_000027.jpg]]>", u"<!-- c -->", u"<?p x?>", u"&amp;", u"&#x4e2d;",
          u"\u8868", u" ", u"\r\n", u"/d/", u"\\", u"2007_", u"000027", u".jpg", u"<b/>", u"&#13;", u">"]
MANGLED_IN = ["utf-8", "gb2312", "shift_jis", "big5", "euc-kr", "latin-1", "utf-16", "utf-32", "iso2022_jp",
              "utf-7", "hz", "koi8-r", "x-made-up", "base64"]


class MangledAnnotationTest(TableTest):

    def test_no_annotation_makes_the_edit_fail_otherwise_than_by_refusing_and_an_edit_holds(self):
        chance = random.Random(2407)
        edited = 0
        for _ in range(3000):
            declared = chance.choice(MANGLED_IN)
            fields = [u"".join(chance.choice(PIECES) for _ in range(chance.randint(0, 5))) for _ in range(2)]
            text = (u"<?xml version='1.0' encoding='%s'?>\n<annotation><o>\u8868</o><filename>%s</filename>"
                    u"<path>%s</path></annotation>" % ((declared,) + tuple(fields)))
            try:
                data = text.encode({"x-made-up": "utf-8", "base64": "utf-8"}.get(declared, declared))
            except UnicodeError:
                continue
            if chance.random() < 0.3:
                k = chance.randrange(len(data))
                data = data[:k] + chr(chance.randrange(256)) + data[k + 1:]
            try:
                out = updated(data, OLD, NEW)
            except LeftAsCopied:
                continue
            if out != data:
                edited += 1
                was, now = field_values(data), field_values(out)
                named = was.get("filename", u"").strip()
                self.assertEqual(now.get("filename", u"").strip(), NEW if named else named, repr(data))
                self.assertEqual(updated(out, OLD, NEW), out, repr(data))
        self.assertGreater(edited, 500)
