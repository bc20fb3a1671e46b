"""What stands on disk for a run: datasets written for it, snapshots of
folders to compare before and after, and the bytes a path has there."""
import hashlib
import os


def fs(path):
    """The path (str, bytes or a pathlib path) as the bytes it has on disk:
    how the tests name files, so that a name may hold any byte."""
    return os.fsencode(path)


def _content(spec, name, default):
    if spec is None:
        return default
    if callable(spec):
        return spec(name)
    if isinstance(spec, dict):
        return spec.get(name)
    return spec


def make_dataset(root, names, xml=None, jpg=None):
    """Makes root/Annotations/<n>.xml and root/JPEGImages/<n>.jpg for each base
    name.  xml / jpg: None for distinct default contents, bytes for the same
    contents everywhere, a dict name -> bytes or a callable name -> bytes;
    a None content leaves that file out."""
    root = os.fsencode(root)
    xml_dir = os.path.join(root, b"Annotations")
    jpg_dir = os.path.join(root, b"JPEGImages")
    os.makedirs(xml_dir, exist_ok=True)
    os.makedirs(jpg_dir, exist_ok=True)
    for name in names:
        raw = os.fsencode(name)
        files = (
            (xml_dir, b".xml", _content(xml, name, b"<annotation><filename>" + raw
                                        + b".jpg</filename></annotation>\n")),
            (jpg_dir, b".jpg", _content(jpg, name, b"\xff\xd8\xff\xe0JFIF" + raw + b"\xff\xd9")),
        )
        for folder, ext, data in files:
            if data is not None:
                with open(os.path.join(folder, raw + ext), "wb") as f:
                    f.write(data)
    return os.fsdecode(root)


def tree(root):
    """{relative path: bytes | ("link", target) | "dir"} of everything under root."""
    root = os.fsencode(root)
    snap = {}

    def walk(folder):
        for entry in sorted(os.scandir(folder), key=lambda e: e.name):
            rel = os.fsdecode(os.path.relpath(entry.path, root))
            if entry.is_symlink():
                snap[rel] = ("link", os.fsdecode(os.readlink(entry.path)))
            elif entry.is_dir():
                snap[rel] = "dir"
                walk(entry.path)
            else:
                with open(entry.path, "rb") as f:
                    snap[rel] = f.read()

    if os.path.isdir(root):
        walk(root)
    return snap


def tree_hash(root):
    h = hashlib.sha256()
    for rel, value in sorted(tree(root).items()):
        h.update(os.fsencode(rel) + b"\0")
        if isinstance(value, bytes):
            h.update(b"f%d\0" % len(value) + value)
        elif value == "dir":
            h.update(b"d\0")
        else:
            h.update(b"l" + os.fsencode(value[1]) + b"\0")
    return h.hexdigest()
