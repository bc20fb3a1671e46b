"""What --verify says of an annotation copy that differs from its source:
nothing where it is the source as --update-annotations rewrites it for its
new name; else what it holds instead (not well-formed, a field that names
another value, or the bytes where it differs)."""
from marlstone_copy.formats.annotation_fields import FIELDS, LeftAsCopied, NotWellFormed, field_values
from marlstone_copy.passes.annotations import rewritten
from marlstone_copy.verify.byte_compare import bytes_difference


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _shown(value):
    return "none" if value is None else repr(value.encode("utf-8"))


def _field_words(field, have, want, source, new):
    """What a copy's field holds against the rewrite's (and the source's,
    where that is another value); each value None where that one lacks the
    field."""
    said = ("<%s> is %s" % (field, _shown(have))) if have is not None else "has no <%s>" % field
    said += " where the rewrite for %s gives %s" % (new, _shown(want))
    if source != want:
        said += " (the source %s)" % _shown(source)
    return said


def annotation_finding(source, copy, old, new, what):
    """None where the annotation copy (which differs from its source, as
    what says) is the source rewritten for new; else the finding's words:
    a copy that cannot be parsed is not well-formed; one whose fields hold
    other values than the rewrite's (and the source's) names them; one
    whose fields are the source's or the rewrite's is compared byte for
    byte with that.  Raises EnvironmentError where one cannot be read."""
    have = _read(copy)
    data = _read(source)
    try:
        want = rewritten(data, old, new)
    except LeftAsCopied:
        want = None
    if want is not None and have == want:
        return None
    try:
        copy_fields = field_values(have)
    except NotWellFormed as e:
        return "%s, and is %s" % (what, e)
    except LeftAsCopied:
        return what
    if want is None:
        return what
    source_fields, want_fields = field_values(data), field_values(want)
    if copy_fields == source_fields:
        return what
    if copy_fields == want_fields:
        return bytes_difference(want, have, "%s as rewritten for %s" % (source, new))
    changed = [f for f in FIELDS if copy_fields.get(f) != want_fields.get(f)]
    named = [f for f in changed if copy_fields.get(f) != source_fields.get(f)] or changed
    return "; ".join(_field_words(f, copy_fields.get(f), want_fields.get(f), source_fields.get(f), new)
                     for f in named)
