"""The check of the source before the job starts: the two source folders,
and every entry of SRC/Annotations that would stop the job part-way (an
entry that is not a regular .xml file, or whose image is missing or cannot
be read).  It reads names and file metadata only, never the files."""
import errno
import os
import stat


class Pair(object):
    """An entry that passed the check, with the sizes of its two files."""

    def __init__(self, base, xml_size, jpg_size):
        self.base = base
        self.xml_size = xml_size
        self.jpg_size = jpg_size


def file_problem(path, kind):
    """(what is wrong with the file at path, or None; its size)."""
    try:
        st = os.stat(path)
    except OSError as e:
        if e.errno == errno.ENOENT:
            return "no such %s" % kind, 0
        return "%s cannot be reached: %s" % (kind, e.strerror), 0
    if not stat.S_ISREG(st.st_mode):
        return "%s is not a regular file" % kind, 0
    if not os.access(path, os.R_OK):
        return "%s cannot be read" % kind, 0
    return None, st.st_size


def folder_problem(path):
    """What keeps the job from reaching files in the folder at path, or None."""
    try:
        st = os.stat(path)
    except OSError as e:
        if e.errno == errno.ENOENT:
            return "no such folder"
        return "cannot be reached: %s" % e.strerror
    if not stat.S_ISDIR(st.st_mode):
        return "not a folder"
    if not os.access(path, os.X_OK):
        return "cannot be searched"
    return None


def check_source(src):
    """(findings as [(path, what)], the pairs that passed)."""
    xml_dir = os.path.join(src, "Annotations")
    jpg_dir = os.path.join(src, "JPEGImages")
    findings = []
    try:
        entries = os.listdir(xml_dir)
    except OSError as e:
        findings.append((xml_dir, "cannot list the folder: %s" % e.strerror))
        entries = []
    images_folder = folder_problem(jpg_dir)
    if images_folder:
        findings.append((jpg_dir, images_folder))

    pairs = []
    for entry in entries:
        base, ext = os.path.splitext(entry)
        xml = os.path.join(xml_dir, entry)
        # The job copies base + ".xml", whatever the entry's own extension.
        if ext != ".xml":
            findings.append((xml, "not a .xml file"))
            continue
        problem, xml_size = file_problem(xml, "annotation")
        if problem:
            findings.append((xml, problem))
            continue
        if images_folder:
            continue
        jpg = os.path.join(jpg_dir, base + ".jpg")
        problem, jpg_size = file_problem(jpg, "image")
        if problem:
            findings.append((jpg, problem))
            continue
        pairs.append(Pair(base, xml_size, jpg_size))
    return findings, pairs
