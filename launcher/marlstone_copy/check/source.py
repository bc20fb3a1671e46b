"""The check of the source before the job starts: the two source folders,
and every entry of SRC/Annotations that would stop the job part-way (an
entry whose base name + ".xml" is not a regular file, or whose image is
missing or cannot be read, or a path the job opens longer than the host
allows, or a name that the host's byte paths cannot reach) or whose
record the rename list cannot carry.  Files are looked up
by the names the job opens, so a file system that finds names whatever
their case finds what the job finds.  It reads names and file metadata
only, never the files."""
import errno
import os
import stat

from marlstone_copy import host
from marlstone_copy.check.path_lengths import too_long
from marlstone_copy.formats import layout
from marlstone_copy.formats.rename_list import parse, record
from marlstone_copy.formats.words import legible

LINE_BREAKS = "\r\n"


class Pair(object):
    """An entry that passed the check: the entry, its base name, the files
    the job copies, and their sizes."""

    __slots__ = ("entry", "base", "xml", "xml_size", "jpg", "jpg_size")

    def __init__(self, entry, base, xml, xml_size, jpg, jpg_size):
        self.entry, self.base = entry, base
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
                names = host.list_folder(self.folder)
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


def device_words(base):
    """Why the job cannot open the pair base's files, where their names are
    one of the host's devices ("com1.xml" reaches COM1), or None."""
    device = host.device_name(base)
    return "its files' names name the Windows device %s, which the job would open instead" % device if device \
        else None


def unrecordable(base):
    """Why the rename list cannot carry a record of base, so that a resume
    or --verify would not know the pair for copied (a resume copies it
    again each time), or None.  A record is one line, with the old name
    padded with spaces: a line break in the name, or white space at its
    end, is no part of a record that readers of the list can tell; nor is
    anything else that the list's own reader does not give back whole."""
    shown = "base name '%s'" % base
    if any(c in base for c in LINE_BREAKS):
        return "%s holds a line break, and a record of the rename list is one line" % shown
    if base != base.rstrip():
        return ("%s ends in white space, and a record of the rename list pads the name with spaces: "
                "the two cannot be told apart" % shown)
    found = parse(record(base, layout.widest_new_name("")), "")[0]
    if [old for old, _, _, _ in found] != [base]:
        return "%s is not read back whole from its record in the rename list" % shown
    return None


def annotation_entries(xml_dir, limit):
    """(the entries of the annotations folder that the job's byte paths
    reach, or []; the findings that keep it from being listed, or the
    others from being reached)."""
    longer = too_long(xml_dir, limit, "the source annotations folder", listed=True)
    if longer:
        return [], [longer]
    try:
        entries, beyond = host.reachable_entries(xml_dir)
    except OSError as e:
        return [], [(xml_dir, "cannot list the folder: %s" % e.strerror)]
    return entries, [(os.path.join(xml_dir, legible(name)), BEYOND_THE_CODE_PAGE % host.code_page())
                     for name in beyond]


BEYOND_THE_CODE_PAGE = ("its name holds characters outside the host's code page %s (shown as <U+code>), "
                        "which the job's byte paths cannot reach")


class SourceRoot(object):
    """The source root as the check reads it: its two folders, what is
    wrong with the images folder (or None), and the longest path the host
    allows there."""

    def __init__(self, src):
        self.src = src
        self.xml_dir, self.jpg_dir = layout.pair_folders(src)
        self.limit = host.path_max(host.nearest_existing(src))
        longer = too_long(self.jpg_dir, self.limit, "the source images folder")
        self.images_folder = longer[1] if longer else folder_problem(self.jpg_dir)
        self.images = ImageNames(self.jpg_dir)

    def pair(self, entry, listed):
        """(the finding for an entry of the annotations folder, or None; its
        Pair, or None)."""
        base, ext = os.path.splitext(entry)
        # The job copies base + ".xml", whatever the entry's own extension.
        problem = annotation_finding(self.xml_dir, entry, listed) if ext != layout.XML.ext else None
        problem = problem or unrecordable(base) or device_words(base)
        if problem:
            return (os.path.join(self.xml_dir, entry), problem), None
        # layout.pair_paths(self.src, base), from the folders known already
        xml = os.path.join(self.xml_dir, base + layout.XML.ext)
        jpg = os.path.join(self.jpg_dir, base + layout.JPG.ext)
        longer = too_long(xml, self.limit, "an annotation the job copies")
        if longer:
            return longer, None
        problem, xml_size = file_problem(xml, "annotation")
        if problem:
            return (os.path.join(self.xml_dir, entry), problem), None
        if self.images_folder:
            return None, None
        longer = too_long(jpg, self.limit, "an image the job copies")
        if longer:
            return longer, None
        problem, jpg_size = file_problem(jpg, "image")
        if problem == "no such image":
            near = self.images.near(base)
            if near:
                problem += "; found %s, the job looks for %s" % (", ".join(near), os.path.basename(jpg))
        if problem:
            return (jpg, problem), None
        return None, Pair(entry, base, xml, xml_size, jpg, jpg_size)


# What a path that names one of the host's devices is (host.path_device).
DEVICE = "names the Windows device %s, which no folder or file can be"


class Listed(object):
    """Whether a name is among the entries of the whole listing, asked of an
    entry that is no base + ".xml" alone: the set is made at the first."""

    def __init__(self, entries):
        self.entries, self.names = entries, None

    def __contains__(self, name):
        if self.names is None:
            self.names = set(self.entries)
        return name in self.names


def source_listing(source):
    """(the entries of the source annotations folder, the findings that keep
    it from being listed or some of its entries from being reached, and
    that of the images folder)."""
    device = host.path_device(source.src)
    if device:
        return [], [(source.src, DEVICE % device)]
    entries, findings = annotation_entries(source.xml_dir, source.limit)
    if source.images_folder:
        findings.append((source.jpg_dir, source.images_folder))
    return entries, findings


def check_entries(source, entries, listed, sums):
    """The findings of entries (of the whole listing listed), in their
    order; the pairs that pass are added to sums (check/pair_sums.py)."""
    findings = []
    for entry in entries:
        finding, pair = source.pair(entry, listed)
        if finding:
            findings.append(finding)
        if pair:
            sums.add(pair)
    return findings
