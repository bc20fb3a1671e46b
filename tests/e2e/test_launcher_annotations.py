"""--update-annotations on a table of real-looking annotations: each copy is
checked byte for byte against the file expected, which differs from its
source only in the text of <filename> and the last part of <path>; one that
is not well-formed is reported and left whole; --verify accepts them all."""
import os

from harness import on_host
from launcher_run import closing_of, run_launcher
from nothing_lost import listing, rename_records
from on_disk import fs, make_dataset, tree

VOC = (b'<annotation>\n\t<folder>VOC2007</folder>\n\t<filename>{name}.jpg</filename>\n'
       b'\t<path>/data/VOC2007/JPEGImages/{name}.jpg</path>\n\t<size><width>500</width></size>\n'
       b'\t<object><name>cat</name></object>\n</annotation>\n')

# id: (source with {name} the old base name, expected copy with {name} the new one)
ANNOTATIONS = {
    "voc-with-path": (VOC, VOC),
    "no-path": (b"<annotation><folder>VOC</folder><filename>{name}.jpg</filename></annotation>",
                b"<annotation><folder>VOC</folder><filename>{name}.jpg</filename></annotation>"),
    "bom-and-crlf": (b'\xef\xbb\xbf<?xml version="1.0" encoding="utf-8"?>\r\n<annotation>\r\n'
                     b'  <filename>{name}.jpg</filename>\r\n  <path>C:\\VOC\\{name}.jpg</path>\r\n</annotation>\r\n',
                     b'\xef\xbb\xbf<?xml version="1.0" encoding="utf-8"?>\r\n<annotation>\r\n'
                     b'  <filename>{name}.jpg</filename>\r\n  <path>C:\\VOC\\{name}.jpg</path>\r\n</annotation>\r\n'),
    "attributes-and-comments": (
        b"<?xml version='1.0'?>\n<!-- labelled by hand -->\n<annotation verified='yes'>\n"
        b"  <filename  lang = 'x' id=\"7\"><!-- old -->\n    {name}.jpg\n  <!-- was renamed --></filename>\n"
        b"  <path>rel/{name}.jpg</path><!-- end -->\n</annotation>",
        b"<?xml version='1.0'?>\n<!-- labelled by hand -->\n<annotation verified='yes'>\n"
        b"  <filename  lang = 'x' id=\"7\"><!-- old -->\n    {name}.jpg\n  <!-- was renamed --></filename>\n"
        b"  <path>rel/{name}.jpg</path><!-- end -->\n</annotation>"),
    "latin-1-declared": (
        b'<?xml version="1.0" encoding="ISO-8859-1"?>\n<annotation><owner>Jos\xe9</owner>'
        b"<filename>{name}.jpg</filename><path>/home/jos\xe9/{name}.jpg</path></annotation>\n",
        b'<?xml version="1.0" encoding="ISO-8859-1"?>\n<annotation><owner>Jos\xe9</owner>'
        b"<filename>{name}.jpg</filename><path>/home/jos\xe9/{name}.jpg</path></annotation>\n"),
    "path-naming-another-image": (
        b"<annotation><filename>{name}.jpg</filename><path>/data/other.jpg</path></annotation>",
        b"<annotation><filename>{name}.jpg</filename><path>/data/other.jpg</path></annotation>"),
    "nested-fields-only": (
        b"<annotation><object><filename>{name}.jpg</filename></object></annotation>",
        b"<annotation><object><filename>{name}.jpg</filename></object></annotation>"),
    "no-fields": (b"<annotation><size><width>1</width></size></annotation>",
                  b"<annotation><size><width>1</width></size></annotation>"),
}
NOT_WELL_FORMED = b"<annotation><filename>{name}.jpg</filename>\n<path>x</annotation>"
UTF16 = u'<?xml version="1.0" encoding="UTF-16"?>\n<annotation><filename>{}.jpg</filename></annotation>'


def source_for(name):
    if name == "not-well-formed":
        return NOT_WELL_FORMED.replace(b"{name}", name.encode())
    if name == "utf-16":
        return UTF16.format(name).encode("utf-16")
    return ANNOTATIONS[name][0].replace(b"{name}", name.encode())


def expected_for(old, new):
    if old == "not-well-formed":
        return source_for(old)
    if old == "utf-16":
        return UTF16.format(new).encode("utf-16")
    source, expected = ANNOTATIONS[old]
    # The old base name is left where the expected copy keeps it.
    kept = {"path-naming-another-image": False, "nested-fields-only": True}.get(old)
    if kept:
        return expected.replace(b"{name}", old.encode())
    return expected.replace(b"{name}", new.encode())


def test_updated_annotations_differ_from_their_sources_only_in_the_fields(tmp_path):
    names = list(ANNOTATIONS) + ["not-well-formed", "utf-16"]
    src = fs(make_dataset(str(tmp_path / "src"), names, xml=source_for))
    dst = fs(tmp_path / "dst")

    run = run_launcher(["--update-annotations", src, dst])

    assert run.returncode == 0, run.describe()
    records = rename_records(os.path.join(dst, b"rename.txt"), listing(src))
    new_of = dict(records)
    bad = os.path.join(dst, b"Annotations", fs(new_of["not-well-formed"]) + b".xml")
    assert run.messages[:-1] == [
        bad + b": not well-formed: mismatched tag: line 2, column 9; left as it is",
        b"7 of 10 annotations now name their new images"], run.describe()
    assert closing_of(run)[::2] == (10, os.path.join(dst, b"rename.txt")), run.describe()
    for old, new in records:
        with open(os.path.join(dst, b"Annotations", fs(new) + b".xml"), "rb") as f:
            assert f.read() == expected_for(old, new), old
    assert sorted(os.listdir(os.path.join(dst, b"Annotations"))) == sorted(fs(n) + b".xml" for n in new_of.values())

    verified = run_launcher(["--verify", src, dst])
    assert verified.returncode == 0, verified.describe()


def test_an_update_keeps_the_copys_permission_bits_and_verify_still_finds_a_changed_field(tmp_path):
    # The Windows host's bits are its read-only flag alone: a read-only
    # source there, whose copy Windows' replace would refuse as it stands.
    bits = on_host(0o640, 0o444)
    src = fs(make_dataset(str(tmp_path / "src"), ["m1"], xml=lambda n: VOC.replace(b"{name}", n.encode())))
    os.chmod(os.path.join(src, b"Annotations", b"m1.xml"), bits)
    dst = fs(tmp_path / "dst")

    run = run_launcher(["--update-annotations", src, dst])

    assert run.returncode == 0, run.describe()
    [(old, new)] = rename_records(os.path.join(dst, b"rename.txt"), [b"m1"])
    copy = os.path.join(dst, b"Annotations", fs(new) + b".xml")
    assert os.stat(copy).st_mode & 0o777 == bits
    os.chmod(copy, 0o640)
    with open(copy, "r+b") as f:
        data = f.read().replace(b"VOC2007</folder>", b"VOC2012</folder>")
        f.seek(0)
        f.write(data)
    verified = run_launcher(["--verify", src, dst])
    assert verified.returncode == 1, verified.describe()
    # The copy's fields are the rewrite's: the byte is counted in the rewrite, from 1.
    assert verified.messages[0] == copy + b": differs from %s as rewritten for %s at byte 28" % (
        os.path.join(src, b"Annotations", b"m1.xml"), fs(new)), verified.describe()


# --- fields whose content is more than text, and every encoding declared -----

def in_encoding(codec, owner, declared=None):
    """An annotation written in codec (declared as `declared`, else by its
    name), with owner, a text of that encoding, beside the fields."""
    template = (u"<?xml version='1.0' encoding='%s'?>\r\n<annotation><owner>%s</owner>\r\n"
                u"  <filename>{name}.jpg</filename>\r\n  <path>/%s/{name}.jpg</path>\r\n</annotation>\r\n")

    def made(name):
        return (template % (declared or codec, owner, owner)).replace(u"{name}", name).encode(codec)
    return made, made


def same_bytes(source):
    return lambda name: source.replace(b"{name}", name.encode())


def fixed(source, expected):
    return same_bytes(source), same_bytes(expected)


# id: (source of the base name, expected copy of the new name, the pass's
# words where it leaves the copy as it is)
EDITED = {
    "cdata": fixed(b"<annotation><filename><![CDATA[{name}.jpg]]></filename>"
                   b"<path>/d/<![CDATA[{name}]]>.jpg</path></annotation>",
                   b"<annotation><filename>{name}.jpg</filename><path>/d/{name}.jpg</path></annotation>"),
    "comment": (lambda name: b"<annotation><filename>comm<!-- x -->ent.jpg</filename></annotation>",
                same_bytes(b"<annotation><filename>{name}.jpg</filename></annotation>")),
    "entity": fixed(b"<annotation>\n<filename>\n\t{name}&#46;jpg\n</filename>\n"
                    b"<path>/a&amp;b/{name}.jpg</path>\n</annotation>\n",
                    b"<annotation>\n<filename>\n\t{name}.jpg\n</filename>\n"
                    b"<path>/a&amp;b/{name}.jpg</path>\n</annotation>\n"),
    "instruction": fixed(b"<annotation><filename>{name}<?pi x?>.jpg</filename></annotation>",
                         b"<annotation><filename>{name}.jpg</filename></annotation>"),
    "gb2312": in_encoding("gb2312", u"\u8868\u683c"),
    "shift_jis": in_encoding("shift_jis", u"\u8868\u30c7", "Shift_JIS"),
    "big5": in_encoding("big5", u"\u8868", "Big5"),
    "euc-kr": in_encoding("euc-kr", u"\u8868", "EUC-KR"),
}
LEFT = {
    "child": (b"<annotation><filename>{name}<b/>.jpg</filename></annotation>",
              b"<filename> holds the element <b>, not text alone"),
    "made-up": (b"<?xml version='1.0' encoding='x-made-up'?><annotation><filename>{name}.jpg</filename>"
                b"</annotation>", b"declares the encoding 'x-made-up', which this host has no codec for"),
}


def edited_source(name):
    if name in LEFT:
        return same_bytes(LEFT[name][0])(name)
    return EDITED[name][0](name)


def test_fields_of_every_content_and_encoding_are_replaced_and_resume_and_verify_take_them(tmp_path):
    src = fs(make_dataset(str(tmp_path / "src"), list(EDITED) + list(LEFT), xml=edited_source))
    dst = fs(tmp_path / "dst")

    run = run_launcher(["--update-annotations", src, dst])

    assert run.returncode == 0, run.describe()
    records = rename_records(os.path.join(dst, b"rename.txt"), listing(src))
    new_of = {old: fs(new) for old, new in records}

    def copy_of(name):
        return os.path.join(dst, b"Annotations", new_of[name] + b".xml")
    left = [copy_of(old) + b": " + why + b"; left as it is" for old, (_, why) in LEFT.items()]
    assert sorted(run.messages[:-2]) == sorted(left), run.describe()
    assert run.messages[-2] == b"%d of %d annotations now name their new images" % (len(EDITED), len(records))
    after = tree(dst)
    for name, (_, expected) in EDITED.items():
        assert after["Annotations/%s.xml" % new_of[name].decode()] == expected(new_of[name].decode()), name
    for name in LEFT:
        assert after["Annotations/%s.xml" % new_of[name].decode()] == edited_source(name), name

    verified = run_launcher(["--verify", src, dst])
    resumed = run_launcher(["--resume", "--update-annotations", src, dst])
    again = run_launcher(["--verify", src, dst])

    assert verified.returncode == 0, verified.describe()
    assert resumed.returncode == 0, resumed.describe()
    assert sorted(resumed.messages[1:-1]) == sorted(left), resumed.describe()
    assert resumed.messages[-1] == b"0 of %d annotations now name their new images" % len(records)
    assert again.returncode == 0, again.describe()
    assert tree(dst) == after


def replace_in(was, now):
    """A change of an updated copy: was, with {new} and {old} its names, as now."""
    def change(have, old, new):
        return have.replace(was.replace(b"{new}", new).replace(b"{old}", old),
                            now.replace(b"{new}", new).replace(b"{old}", old))
    return change


def the_source_with(was, now):
    """A plain copy, never updated, then changed: was, in VOC, as now."""
    return lambda have, old, new: VOC.replace(was, now).replace(b"{name}", old)


BIG5 = in_encoding("big5", u"\u8868", "Big5")[0]
MADE_UP = same_bytes(LEFT["made-up"][0])

# (case, the source of a base name, what is done to its updated copy
# (data, old, new) -> data, the finding: {src} the source annotation, {new}
# and {old} the names, {sizes} the copy's size against the source's)
FINDINGS = [
    ("another filename", same_bytes(VOC), replace_in(b"{new}.jpg</filename>", b"x.jpg</filename>"),
     b"<filename> is 'x.jpg' where the rewrite for {new} gives '{new}.jpg' (the source '{old}.jpg')"),
    ("another path", same_bytes(VOC), replace_in(b"JPEGImages/{new}.jpg", b"JPEGImages/x.jpg"),
     b"<path> is '/data/VOC2007/JPEGImages/x.jpg' where the rewrite for {new} gives "
     b"'/data/VOC2007/JPEGImages/{new}.jpg' (the source '/data/VOC2007/JPEGImages/{old}.jpg')"),
    ("no filename", same_bytes(VOC), replace_in(b"<filename>{new}.jpg</filename>", b""),
     b"has no <filename> where the rewrite for {new} gives '{new}.jpg' (the source '{old}.jpg')"),
    ("the source's filename beside a rewritten path", same_bytes(VOC), replace_in(b">{new}.jpg</f", b">{old}.jpg</f"),
     b"<filename> is '{old}.jpg' where the rewrite for {new} gives '{new}.jpg' (the source '{old}.jpg')"),
    ("both fields", same_bytes(VOC), replace_in(b"{new}.jpg<", b"y.jpg<"),
     b"<filename> is 'y.jpg' where the rewrite for {new} gives '{new}.jpg' (the source '{old}.jpg'); "
     b"<path> is '/data/VOC2007/JPEGImages/y.jpg' where the rewrite for {new} gives "
     b"'/data/VOC2007/JPEGImages/{new}.jpg' (the source '/data/VOC2007/JPEGImages/{old}.jpg')"),
    ("not well-formed", same_bytes(VOC), replace_in(b"</filename>", b"</filenamx>"),
     b"{sizes}, and is not well-formed: mismatched tag: line 3, column 25"),
    ("another folder, the fields the rewrite's", same_bytes(VOC), replace_in(b"VOC2007<", b"VOC2012<"),
     b"differs from {src} as rewritten for {new} at byte 28"),
    ("never updated, then another folder", same_bytes(VOC), the_source_with(b"VOC2007<", b"VOC2012<"),
     b"differs from {src} at byte 28"),
    ("never updated, then another filename", same_bytes(VOC), the_source_with(b"}.jpg</f", b"}.jpX</f"),
     b"<filename> is '{old}.jpX' where the rewrite for {new} gives '{new}.jpg' (the source '{old}.jpg')"),
    ("another filename in Big5", BIG5, replace_in(b"{new}.jpg</filename>", b"x.jpg</filename>"),
     b"<filename> is 'x.jpg' where the rewrite for {new} gives '{new}.jpg' (the source '{old}.jpg')"),
    ("an encoding unknown here, changed", MADE_UP, replace_in(b"{old}.jpg", b"{old}.jpX"),
     b"differs from {src} at byte 71"),
]


def test_verify_names_what_differs_in_an_updated_annotation(tmp_path):
    names = ["f%d" % k for k in range(len(FINDINGS))]
    source_of = dict(zip(names, (row[1] for row in FINDINGS)))
    src = fs(make_dataset(str(tmp_path / "src"), names, xml=lambda n: source_of[n](n)))
    dst = fs(tmp_path / "dst")
    assert run_launcher(["--update-annotations", src, dst]).returncode == 0
    new_of = dict(rename_records(os.path.join(dst, b"rename.txt"), listing(src)))
    expected = []
    for name, (_, source, change, finding) in zip(names, FINDINGS):
        old, new = name.encode(), fs(new_of[name])
        copy = os.path.join(dst, b"Annotations", new + b".xml")
        with open(copy, "rb") as f:
            have = change(f.read(), old, new)
        assert have != source(name), name
        with open(copy, "wb") as f:
            f.write(have)
        source_path = os.path.join(src, b"Annotations", old + b".xml")
        sizes = b"holds %d bytes where %s holds %d" % (len(have), source_path, len(source(name)))
        expected.append(copy + b": " + finding.replace(b"{src}", source_path).replace(b"{new}", new)
                        .replace(b"{old}", old).replace(b"{sizes}", sizes))

    run = run_launcher(["--verify", src, dst])

    assert run.returncode == 1, run.describe()
    assert sorted(run.messages[:-1]) == sorted(expected), run.describe()
    assert run.messages[-1] == b"verify failed: %d findings" % len(FINDINGS)
