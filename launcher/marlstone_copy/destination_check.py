"""The check of the destination before the job starts: a destination inside
the source annotations folder (the job would list its own copies), too
little free space on a device for what the job writes there, and new names
longer than the destination's file system allows.  The last two are checked
where the host can tell (os.statvfs, os.pathconf) and skipped elsewhere."""
import os

from marlstone_copy.rename_list import LIST_NAME, NEW_DIGITS, record_size


def nearest_existing(path):
    """The folder (or file) at path, or the closest one above it that exists:
    where a folder that the job makes will be."""
    path = os.path.abspath(path)
    while not os.path.exists(path):
        parent = os.path.dirname(path)
        if parent == path:
            break
        path = parent
    return path


def inside_annotations(src, dst):
    """A finding when dst is the source annotations folder or lies in it."""
    xml_dir = os.path.realpath(os.path.join(src, "Annotations"))
    where = os.path.realpath(dst)
    if where == xml_dir or where.startswith(xml_dir.rstrip(os.sep) + os.sep):
        return (dst, "inside %s, whose listing would hold the copies"
                % os.path.join(src, "Annotations"))
    return None


def _rounded(size, block):
    return -(-size // block) * block


def space_findings(dst, pairs, prefix):
    """A finding per device that has too little room for its part of the
    job: the copies and the rename list, each file rounded up to whole
    blocks of that device."""
    if not hasattr(os, "statvfs"):
        return []
    writes = (
        (dst, [sum(record_size(p.base, prefix) for p in pairs)]),
        (os.path.join(dst, "Annotations"), [p.xml_size for p in pairs]),
        (os.path.join(dst, "JPEGImages"), [p.jpg_size for p in pairs]),
    )
    devices = []          # [device, first folder on it, bytes needed, bytes free]
    for folder, sizes in writes:
        where = nearest_existing(folder)
        try:
            device = os.stat(where).st_dev
            vfs = os.statvfs(where)
        except OSError:
            continue
        block = vfs.f_frsize or vfs.f_bsize or 1
        need = sum(_rounded(size, block) for size in sizes)
        for entry in devices:
            if entry[0] == device:
                entry[2] += need
                break
        else:
            devices.append([device, folder, need, vfs.f_bavail * vfs.f_frsize])
    return [(folder, "too little free space: %d bytes needed, %d free" % (need, free))
            for _, folder, need, free in devices if need > free]


def _name_max(folder):
    try:
        return os.pathconf(nearest_existing(folder), "PC_NAME_MAX")
    except (OSError, ValueError, AttributeError):
        return None


def name_findings(dst, prefix):
    """Findings for new names, or the rename list's name, that are longer
    than the file system that would hold them allows."""
    findings = []
    new_name = len(prefix) + NEW_DIGITS + len(".xml")
    for folder in (os.path.join(dst, "Annotations"), os.path.join(dst, "JPEGImages")):
        limit = _name_max(folder)
        if limit is not None and new_name > limit:
            findings.append((folder, "new names of %d bytes, longer than the %d its file system allows"
                             % (new_name, limit)))
    list_name = prefix + LIST_NAME
    limit = _name_max(dst)
    if limit is not None and len(list_name) > limit:
        findings.append((os.path.join(dst, list_name),
                         "a name of %d bytes, longer than the %d its file system allows"
                         % (len(list_name), limit)))
    return findings


def check_destination(src, dst, pairs, prefix):
    """Findings as [(path, what)]; prefix is "" when none is given."""
    findings = []
    inside = inside_annotations(src, dst)
    if inside:
        findings.append(inside)
    return findings + space_findings(dst, pairs, prefix) + name_findings(dst, prefix)
