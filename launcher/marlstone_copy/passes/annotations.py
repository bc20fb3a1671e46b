"""--update-annotations: after the job, the annotation of every recorded pair
names its new image (annotation_fields), each rewritten through a temporary
and an atomic replace, the temporaries synced a batch at a time.  An
annotation that cannot be edited safely is named, with why, and left as the
job copied it."""
import sys

from marlstone_copy.formats import layout
from marlstone_copy.formats.annotation_fields import LeftAsCopied, updated
from marlstone_copy.formats.temporaries import OwnTemporaries, Replacements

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


def update_annotations(dst, records, say):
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
                say("%s: cannot be read: %s; not updated" % (path, e.strerror))
                continue
            except LeftAsCopied as e:
                say("%s: %s; left as it is" % (path, e))
                continue
            if out != data:
                changed += replacements.add(path, out)
        changed += replacements.flush()
    return changed
