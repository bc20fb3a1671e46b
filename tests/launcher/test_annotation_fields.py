# -*- coding: utf-8 -*-
"""The annotation edit: <filename>, and <path> where it names the old image,
name the new image; every other byte stays."""
import codecs

from cases import TableTest
from marlstone_copy.annotation_fields import NotWellFormed, updated

OLD, NEW = u"2007_000027.jpg", u"1a2b3c4d.jpg"

# (case, annotation, the same after the edit)
EDITS = [
    ("filename", "<annotation><filename>2007_000027.jpg</filename></annotation>",
     "<annotation><filename>1a2b3c4d.jpg</filename></annotation>"),
    ("white space around the text stays",
     "<annotation>\n\t<filename>\n  2007_000027.jpg  \n</filename>\n</annotation>\n",
     "<annotation>\n\t<filename>\n  1a2b3c4d.jpg  \n</filename>\n</annotation>\n"),
    ("a path that ends in the old image",
     "<annotation><filename>x.jpg</filename><path>C:\\data\\VOC\\2007_000027.jpg</path></annotation>",
     "<annotation><filename>1a2b3c4d.jpg</filename><path>C:\\data\\VOC\\1a2b3c4d.jpg</path></annotation>"),
    ("a path that names another file stays",
     "<annotation><path>/data/other.jpg</path></annotation>",
     "<annotation><path>/data/other.jpg</path></annotation>"),
    ("only the root's own children",
     "<annotation><object><filename>2007_000027.jpg</filename></object></annotation>",
     "<annotation><object><filename>2007_000027.jpg</filename></object></annotation>"),
    ("the declaration, attributes and comments stay",
     "<?xml version='1.0'?><!-- c --><annotation a=\"1\"><filename>2007_000027.jpg</filename></annotation>",
     "<?xml version='1.0'?><!-- c --><annotation a=\"1\"><filename>1a2b3c4d.jpg</filename></annotation>"),
    ("an entity in the text", "<annotation><filename>a&amp;b.jpg</filename></annotation>",
     "<annotation><filename>1a2b3c4d.jpg</filename></annotation>"),
    ("no field", "<annotation><size>1</size></annotation>", "<annotation><size>1</size></annotation>"),
    ("a byte-order mark and Latin-1",
     codecs.BOM_UTF8 + "<annotation><filename>2007_000027.jpg</filename><x>\xc3\xa9</x></annotation>",
     codecs.BOM_UTF8 + "<annotation><filename>1a2b3c4d.jpg</filename><x>\xc3\xa9</x></annotation>"),
    ("UTF-16 with its mark",
     u"<annotation><filename>2007_000027.jpg</filename></annotation>".encode("utf-16"),
     u"<annotation><filename>1a2b3c4d.jpg</filename></annotation>".encode("utf-16")),
    ("a declared single-byte encoding",
     "<?xml version='1.0' encoding='iso-8859-1'?><annotation><filename>\xe9.jpg</filename></annotation>",
     "<?xml version='1.0' encoding='iso-8859-1'?><annotation><filename>1a2b3c4d.jpg</filename></annotation>"),
]


class AnnotationEditTest(TableTest):

    def test_each_edit_changes_the_fields_alone(self):
        self.each_case(EDITS, lambda data, want: self.assertEqual(updated(data, OLD, NEW), want))

    def test_a_new_name_is_escaped_as_text(self):
        data = "<annotation><filename>a.jpg</filename></annotation>"
        self.assertEqual(updated(data, OLD, u"a&<b.jpg"),
                         "<annotation><filename>a&amp;&lt;b.jpg</filename></annotation>")

    def test_what_cannot_be_parsed_is_refused(self):
        for data in ("<annotation><filename>a.jpg</annotation>", "", "not xml"):
            self.assertRaises(NotWellFormed, updated, data, OLD, NEW)
