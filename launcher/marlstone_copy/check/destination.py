"""The check of the destination before the job starts: a destination that
is the source, or whose folders are the source's (the copies would land
among the source's own files), or that lies inside the source annotations
folder (the job would list its own copies); the destination root and its
two folders (each a folder, or missing where a folder can be made, and
writable as the job writes: write_probe), the rename list (a file the job
can write), the room the run needs there (room_check), new names longer
than the destination's file system allows (os.pathconf, where the host
tells) and paths longer than the host allows (path_lengths)."""
import os
import stat

from marlstone_copy import host
from marlstone_copy.check.path_lengths import path_findings
from marlstone_copy.check.room import Writes, room_findings
from marlstone_copy.check.source import DEVICE
from marlstone_copy.check.write_probe import probe
from marlstone_copy.formats import layout


AMONG_THE_SOURCE = "the same folder as %s, where the copies would land among the source's own files"


def spelled_on_disk(path):
    """path made absolute, with its links resolved, each part that stands
    spelled as its folder lists it (a file system that finds names
    whatever their case takes "SRC" for "src"), in the host's case."""
    head, parts = host.full_path(path, links=True), []
    while True:
        head, part = os.path.split(head)
        if not part:
            break
        parts.append(part)
    spelled = head
    for part in reversed(parts):
        path = os.path.join(spelled, part)
        spelled = host.name_on_disk(path) if os.path.lexists(path) else path
    return os.path.normcase(spelled)


def same_folder(a, b):
    """Whether the paths a and b lead to one folder, whatever their spelling."""
    return host.same_file(a, b) or spelled_on_disk(a) == spelled_on_disk(b)


def into_the_source(src, dst):
    """Findings where the destination root is the source root, or else
    where a destination folder is a source folder (through a link): the
    copies would land among the source's own files."""
    if same_folder(src, dst):
        return [(dst, AMONG_THE_SOURCE % src)]
    return [(mine, AMONG_THE_SOURCE % theirs) for mine in layout.pair_folders(dst)
            for theirs in layout.pair_folders(src) if same_folder(mine, theirs)]


def inside_annotations(src, dst):
    """A finding when dst is the source annotations folder or lies in it,
    by the host's case rules."""
    xml_dir = layout.pair_folders(src)[0]
    real = spelled_on_disk(xml_dir)
    where = spelled_on_disk(dst)
    if where == real or where.startswith(real.rstrip(os.sep) + os.sep):
        return (dst, "inside %s, whose listing would hold the copies" % xml_dir)
    return None


def standing(path):
    """(where the job's writes for the folder path land: path itself, or the
    closest folder above it, where the missing ones are made; what is wrong
    with it, or None)."""
    while not os.path.lexists(path):
        parent = os.path.dirname(path)
        if parent in (path, ""):
            return parent or os.curdir, None
        path = parent
    if not os.path.exists(path):
        return path, "a link to nothing, where the job needs a folder"
    if not os.path.isdir(path):
        return path, "not a folder"
    return path, None


def list_unwritable(path):
    """What keeps the job from writing the rename list at path, or None;
    opens it without truncating, so nothing changes."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    if stat.S_ISDIR(st.st_mode):
        return "a folder, where the job writes the rename list"
    try:
        os.close(os.open(path, os.O_WRONLY | getattr(os, "O_NONBLOCK", 0)))
    except OSError as e:
        return "the rename list cannot be written: %s" % e.strerror
    return None


def folder_findings(dst, prefix):
    """(findings for the destination root, its folders and the rename list;
    {folder the job writes in: whether the job makes it}; {existing folder
    where those writes land: its write_probe.Probe})."""
    new_name = layout.widest_new_name(prefix)
    list_path = layout.list_path(dst, prefix)
    wanted = [(dst, os.path.basename(list_path))] + \
        [(os.path.join(dst, f.folder), new_name + f.ext) for f in layout.PAIR]
    findings, made, names_at = [], {}, {}
    for folder, name in wanted:
        where, problem = standing(folder)
        if problem:
            findings.append((where, problem))
            continue
        made[folder] = where != folder
        names = names_at.setdefault(where, [])
        if made[folder]:
            names.append(os.path.relpath(folder, where).split(os.sep)[0])
        names.append(name)
    probes = {}
    for where in sorted(names_at):
        probes[where] = probe(where, names_at[where])
        if probes[where].problem:
            findings.append((where, probes[where].problem))
    problem = list_unwritable(list_path)
    if problem:
        findings.append((list_path, problem))
    return findings, made, probes


def name_findings(dst, prefix):
    """Findings for new names, or the rename list's name, that are longer
    than the file system that would hold them allows."""
    findings = []
    for f in layout.PAIR:
        folder, new_name = os.path.join(dst, f.folder), layout.new_name_length(prefix) + len(f.ext)
        limit = host.name_max(host.nearest_existing(folder))
        if limit is not None and new_name > limit:
            findings.append((folder, "new names of %d bytes, longer than the %d its file system allows"
                             % (new_name, limit)))
    list_path = layout.list_path(dst, prefix)
    list_name = os.path.basename(list_path)
    limit = host.name_max(host.nearest_existing(dst))
    if limit is not None and len(list_name) > limit:
        findings.append((list_path, "a name of %d bytes, longer than the %d its file system allows"
                         % (len(list_name), limit)))
    return findings


def destination_writes(src, dst, sums, prefix, options=None):
    """The Writes (check/room.py) of the run, as check_destination() sizes
    them, for a dry run's account of the room it needs."""
    _, made, probes = folder_findings(dst, prefix)
    return Writes(src, dst, sums, prefix, made, probes, options)


def device_findings(dst, prefix):
    """A finding where DST names one of the host's devices, or where the
    run's new names or its rename list would (a prefix such as "aux.")."""
    device = host.path_device(dst)
    if device:
        return [(dst, DEVICE % device)]
    names = [layout.widest_new_name(prefix) + f.ext for f in layout.PAIR] + \
        [os.path.basename(layout.list_path(dst, prefix))]
    return [(os.path.join(dst, name), "%s: the prefix %r makes it so" % (DEVICE % host.device_name(name), prefix))
            for name in names if host.device_name(name)][:1]


def check_destination(src, dst, sums, prefix, options=None):
    """Findings as [(path, what)] for the pairs summed in sums (PairSums);
    prefix is "" when none is given; options: the run's (resume,
    update_annotations, carry_splits), or None for the job alone."""
    devices = device_findings(dst, prefix)
    if devices:
        return devices
    inside = inside_annotations(src, dst)
    refused = into_the_source(src, dst) or ([inside] if inside else [])
    if refused:
        return refused
    # A path past the host's limit is the one finding: the writes that the
    # other checks try would pass it too.
    longer = path_findings(src, dst, sums.longest_base(), sums.count, prefix, options)
    if longer:
        return longer
    findings, made, probes = folder_findings(dst, prefix)
    findings += name_findings(dst, prefix)
    return findings + room_findings(Writes(src, dst, sums, prefix, made, probes, options))
