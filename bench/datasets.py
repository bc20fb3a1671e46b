"""Benchmark datasets: PASCAL VOC roots of N annotation/image pairs.

Every pair is a small XML annotation and a 20 KiB image of its own bytes
(not a real JPEG: the job copies files whole and never reads them). A root
that is already complete is reused; a stamp file written last tells a
complete root from one that an interrupted run left half made.
"""
import hashlib
import os
import shutil

IMAGE_BYTES = 20 * 1024
_STAMP = ".complete"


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


def make(root, pairs):
    """root/Annotations and root/JPEGImages with `pairs` pairs; returns root."""
    stamp = os.path.join(root, _STAMP)
    if os.path.exists(stamp):
        with open(stamp) as f:
            if f.read().strip() == str(pairs):
                return root
    if os.path.exists(root):
        shutil.rmtree(root)
    xml_dir = os.path.join(root, "Annotations")
    jpg_dir = os.path.join(root, "JPEGImages")
    os.makedirs(xml_dir)
    os.makedirs(jpg_dir)
    for name in pair_names(pairs):
        with open(os.path.join(xml_dir, name + ".xml"), "wb") as f:
            f.write(_annotation(name))
        with open(os.path.join(jpg_dir, name + ".jpg"), "wb") as f:
            f.write(_image(name))
    with open(stamp, "w") as f:
        f.write("%d\n" % pairs)
    return root
