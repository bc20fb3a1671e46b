"""The room the job needs in the destination, per device, where the host
tells: free space for the copies and the rename list, each file rounded up
to whole blocks, and for the folders' growth (os.statvfs, or the volume's
free space on Windows); free inodes (os.statvfs's f_favail, where the file
system counts them); and the file-size limit of
the process (ulimit -f), which no copy may pass.  Each part is skipped
where the host cannot tell it."""
import os

from marlstone_copy import host_files, layout
from marlstone_copy.rename_list import record_bytes
from marlstone_copy.run_journal import journal_bytes

# A folder entry, as file systems that give folders blocks store one: a
# fixed head and the name, in 4-byte units; folders that split their
# blocks as they grow may leave each half full, so twice that is counted.
ENTRY_HEAD, ENTRY_UNIT, HALF_FULL = 8, 4, 2
# Beside its copies, each destination folder holds the job's hidden folder
# and, for a moment, a pair's temporary and the final name it claims.
JOB_INODES_PER_FOLDER = 3


class Writes(object):
    """What the job writes where: the rename list in dst, the copies in its
    two folders; made tells which folders the job makes, probes what an
    empty folder takes where the writes land (write_probe)."""

    def __init__(self, dst, pairs, prefix, made, probes):
        self.list_path = layout.list_path(dst, prefix)
        xml_dir, jpg_dir = layout.pair_folders(dst)
        # (folder, the length of the names written there, the sizes of the
        # files written there, the job's own inodes there): in dst the
        # rename list and the run journal.
        root_names = max(len(os.path.basename(self.list_path)), len(layout.journal_name(prefix)))
        self.places = [
            (dst, root_names, [sum(record_bytes(p.base, prefix) for p in pairs), journal_bytes(len(pairs))], 0),
            (xml_dir, layout.new_name_length(prefix) + len(layout.XML.ext), [p.xml_size for p in pairs],
             JOB_INODES_PER_FOLDER),
            (jpg_dir, layout.new_name_length(prefix) + len(layout.JPG.ext), [p.jpg_size for p in pairs],
             JOB_INODES_PER_FOLDER),
        ]
        self.pairs = pairs
        self.made = made
        self.folder_bytes = {}
        for where, found in probes.items():
            try:
                self.folder_bytes[os.stat(where).st_dev] = found.folder_bytes
            except OSError:
                pass


def _rounded(size, block):
    return -(-size // block) * block


def nearest_existing(path):
    """The folder (or file) at path, or the closest one above it that exists:
    where a folder that the job makes will be."""
    path = os.path.abspath(path)
    while not os.path.exists(path) and os.path.dirname(path) != path:
        path = os.path.dirname(path)
    return path


def _growth(name_len, count, made, folder_bytes, block):
    """Bytes the folder grows by for count new entries, and the folders made."""
    if not folder_bytes:
        return 0        # this file system gives folders no blocks
    entry = _rounded(ENTRY_HEAD + name_len, ENTRY_UNIT)
    return _rounded(entry * count * HALF_FULL, block) + folder_bytes * (2 if made else 1)


def space_and_inode_findings(writes):
    devices = []      # [device, first folder on it, its Volume, bytes needed, inodes needed]
    for folder, name_len, sizes, job_inodes in writes.places:
        try:
            where = nearest_existing(folder)
            device = os.stat(where).st_dev
            volume = host_files.Volume(where)
        except (OSError, AttributeError):
            continue
        block = volume.block
        made = writes.made.get(folder, False)
        need = sum(_rounded(size, block) for size in sizes) + \
            _growth(name_len, len(sizes), made, writes.folder_bytes.get(device, 0), block)
        inodes = len(sizes) + job_inodes + (1 if made else 0)
        for entry in devices:
            if entry[0] == device:
                entry[3] += need
                entry[4] += inodes
                break
        else:
            devices.append([device, folder, volume, need, inodes])
    findings = []
    for _, folder, volume, need, inodes in devices:
        free = volume.free
        if need > free:
            findings.append((folder, "too little free space: %d bytes needed, %d free" % (need, free)))
        if volume.files and inodes > volume.favail:
            findings.append((folder, "too few free inodes: %d needed, %d free" % (inodes, volume.favail)))
    return findings


def file_size_findings(writes):
    """A finding per file larger than the process may write (ulimit -f)."""
    limit = host_files.file_size_limit()
    if limit is None:
        return []
    over = "more than the file-size limit of %d (ulimit -f)" % limit
    findings = [(path, "%d bytes, %s" % (size, over))
                for p in writes.pairs for path, size in ((p.xml, p.xml_size), (p.jpg, p.jpg_size))
                if size > limit]
    list_size = writes.places[0][2][0]
    if list_size > limit:
        findings.append((writes.list_path, "the rename list would hold %d bytes, %s" % (list_size, over)))
    return findings


def room_findings(writes):
    return space_and_inode_findings(writes) + file_size_findings(writes)
