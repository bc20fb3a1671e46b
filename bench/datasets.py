"""Benchmark datasets: PASCAL VOC roots of N annotation/image pairs.

Every pair is a small XML annotation and a 20 KiB image of its own bytes
(not a real JPEG: the job copies files whole and never reads them); or,
for the million-pair rows, two empty files (tmpfs gives every file that
holds a byte a page of its own: a million pairs of even one-byte files
would take 8 GiB of memory, and their copy as much again). A root that is
already complete is reused; a stamp file written last tells a complete
root, of its size and kind, from one that an interrupted run left half
made.
"""
import hashlib
import os
import shutil

IMAGE_BYTES = 20 * 1024
_STAMP = ".complete"
KINDS = ("files", "empty")     # 20 KiB images and small annotations; empty files


def pair_names(pairs):
    return ["2007_%06d" % k for k in range(pairs)]


def _image(name):
    # Distinct bytes per image, cheap to make: a digest of the name repeated.
    block = hashlib.sha256(name.encode()).digest()
    body = (block * (IMAGE_BYTES // len(block) + 1))[:IMAGE_BYTES - 4]
    return b"\xff\xd8" + body + b"\xff\xd9"


def _annotation(name):
    return ("<annotation>\n  <folder>VOC2007</folder>\n  <filename>%s.jpg</filename>\n"
            "  <size><width>500</width><height>375</height><depth>3</depth></size>\n"
            "  <object><name>dog</name><bndbox><xmin>48</xmin><ymin>240</ymin>"
            "<xmax>195</xmax><ymax>371</ymax></bndbox></object>\n</annotation>\n" % name).encode()


def bytes_per_pair(kind):
    """About what a pair of the kind takes on disk (blocks of 4 KiB)."""
    return 0 if kind == "empty" else 4096 + IMAGE_BYTES


def make(root, pairs, kind="files"):
    """root/Annotations and root/JPEGImages with `pairs` pairs of the kind;
    returns root."""
    stamp = os.path.join(root, _STAMP)
    mark = str(pairs) if kind == "files" else "%d %s" % (pairs, kind)
    if os.path.exists(stamp):
        with open(stamp) as f:
            if f.read().strip() == mark:
                return root
    if os.path.exists(root):
        shutil.rmtree(root)
    xml_dir = os.path.join(root, "Annotations")
    jpg_dir = os.path.join(root, "JPEGImages")
    os.makedirs(xml_dir)
    os.makedirs(jpg_dir)
    for name in pair_names(pairs):
        with open(os.path.join(xml_dir, name + ".xml"), "wb") as f:
            if kind == "files":
                f.write(_annotation(name))
        with open(os.path.join(jpg_dir, name + ".jpg"), "wb") as f:
            if kind == "files":
                f.write(_image(name))
    with open(stamp, "w") as f:
        f.write(mark + "\n")
    return root
