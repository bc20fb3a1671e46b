"""--update-annotations: after the job, the annotation of every recorded pair
names its new image (annotation_fields), each rewritten through a temporary
and an atomic replace, the temporaries synced a batch at a time.  An
annotation that cannot be edited safely is named, with why, and left as the
job copied it.  And for --verify, what an annotation copy that is not its
source, nor the source's rewrite, holds instead."""
import sys

from marlstone_copy import layout
from marlstone_copy.annotation_fields import FIELDS, LeftAsCopied, NotWellFormed, field_values, updated
from marlstone_copy.byte_compare import bytes_difference
from marlstone_copy.own_temporaries import OwnTemporaries, Replacements

# Annotations replaced per sync of their temporaries: a power cut costs
# nothing more, a million annotations a thousand syncs.
BATCH = 1000


def image_name(base):
    """The unicode name of the image of base (a file-system byte string)."""
    return (base + layout.JPG.ext).decode(sys.getfilesystemencoding() or "utf-8", "replace")


def rewritten(data, old, new):
    """The annotation data of the pair old, copied as new, naming new's
    image.  Raises LeftAsCopied where the pass leaves it as copied."""
    return updated(data, image_name(old), image_name(new))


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


def update_annotations(dst, records, print_message):
    """Rewrites the annotations of records [(old, new)]; returns how many
    changed.  One that already names its new image is left untouched."""
    temporaries = OwnTemporaries(layout.pair_folders(dst)[0])
    changed = 0
    with temporaries:
        replacements = Replacements(temporaries, BATCH)
        for old, new in records:
            path = layout.XML.path(dst, new)
            try:
                data = _read(path)
                out = rewritten(data, old, new)
            except EnvironmentError as e:
                print_message("%s: cannot be read: %s; not updated" % (path, e.strerror))
                continue
            except LeftAsCopied as e:
                print_message("%s: %s; left as it is" % (path, e))
                continue
            if out != data:
                changed += replacements.add(path, out)
        changed += replacements.flush()
    return changed
