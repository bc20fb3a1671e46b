"""The check of the source before the job starts: the two source folders,
and every entry of SRC/Annotations that would stop the job part-way (an
entry whose base name + ".xml" is not a regular file, or whose image is
missing or cannot be read).  Files are looked up by the names the job opens,
so a file system that finds names whatever their case finds what the job
finds.  It reads names and file metadata only, never the files."""
import errno
import os
import stat

from marlstone_copy import layout


class Pair(object):
    """An entry that passed the check: the files the job copies, and their sizes."""

    def __init__(self, base, xml, xml_size, jpg, jpg_size):
        self.base = base
        self.xml, self.xml_size = xml, xml_size
        self.jpg, self.jpg_size = jpg, jpg_size


def file_problem(path, kind):
    """(what is wrong with the file at path, or None; its size)."""
    try:
        st = os.stat(path)
    except OSError as e:
        if e.errno == errno.ENOENT:
            if os.path.lexists(path):
                return "%s is a link to nothing" % kind, 0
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


class ImageNames(object):
    """The names of the images folder by their lower case, listed when a
    missing image first wants a hint."""

    def __init__(self, folder):
        self.folder = folder
        self.by_lower = None

    def near(self, base):
        """Names beside the missing base + ".jpg" that differ from it only in
        case or in being .jpeg."""
        if self.by_lower is None:
            self.by_lower = {}
            try:
                names = os.listdir(self.folder)
            except OSError:
                names = []
            for name in names:
                self.by_lower.setdefault(name.lower(), []).append(name)
        return sorted(n for want in (base + layout.JPG.ext, base + ".jpeg")
                      for n in self.by_lower.get(want.lower(), []))


def annotation_finding(xml_dir, entry, listed):
    """What is wrong with an entry whose name is not base + ".xml", or None
    when the job's own lookup of base + ".xml" finds this very entry (a file
    system that finds names whatever their case)."""
    base, ext = os.path.splitext(entry)
    wanted = base + layout.XML.ext
    if ext.lower() != layout.XML.ext or wanted in listed:
        return "not a .xml file"
    if os.path.lexists(os.path.join(xml_dir, wanted)):
        return None
    return "not a .xml file; the job looks for %s" % wanted


def check_source(src):
    """(findings as [(path, what)], the pairs that passed)."""
    xml_dir, jpg_dir = layout.pair_folders(src)
    findings = []
    try:
        entries = os.listdir(xml_dir)
    except OSError as e:
        findings.append((xml_dir, "cannot list the folder: %s" % e.strerror))
        entries = []
    images_folder = folder_problem(jpg_dir)
    if images_folder:
        findings.append((jpg_dir, images_folder))

    listed = set(entries)
    images = ImageNames(jpg_dir)
    pairs = []
    for entry in entries:
        base, ext = os.path.splitext(entry)
        # The job copies base + ".xml", whatever the entry's own extension.
        if ext != layout.XML.ext:
            problem = annotation_finding(xml_dir, entry, listed)
            if problem:
                findings.append((os.path.join(xml_dir, entry), problem))
                continue
        xml, jpg = layout.pair_paths(src, base)
        problem, xml_size = file_problem(xml, "annotation")
        if problem:
            findings.append((os.path.join(xml_dir, entry), problem))
            continue
        if images_folder:
            continue
        problem, jpg_size = file_problem(jpg, "image")
        if problem == "no such image":
            near = images.near(base)
            if near:
                problem += "; found %s, the job looks for %s" % (", ".join(near), os.path.basename(jpg))
        if problem:
            findings.append((jpg, problem))
            continue
        pairs.append(Pair(base, xml, xml_size, jpg, jpg_size))
    return findings, pairs
