"""The line that ends a run that succeeded: the pairs copied, their bytes,
the time the job took, and the rename list's path."""
import os


def _bytes_of(ns, src):
    """What the job copied: the source files of every pair, as they stand
    under the source root `src` (None: the job's own)."""
    folders = [("from_xml_dir", ".xml"), ("from_jpg_dir", ".jpg")]
    total = 0
    for name in ns.get("names") or []:
        base = os.path.splitext(name)[0]
        for folder, ext in folders:
            try:
                where = ns[folder] if src is None else os.path.join(src, os.path.basename(ns[folder]))
                total += os.path.getsize(os.path.join(where, base + ext))
            except (OSError, KeyError):
                pass
    return total


def closing_line(ns, seconds, list_file=None, src=None):
    """list_file and src: the rename list and the source root to name and
    read, where they are not the ones the job was given (a resumed run
    copies from a stage of links, and its records go on to the first
    run's list)."""
    count = ns.get("num") or 0
    return "copied %d pair%s, %d bytes, in %.2f s; the rename list is %s" % (
        count, "" if count == 1 else "s", _bytes_of(ns, src), seconds,
        list_file or os.path.join(ns["to_dir"], ns["file_name"]))
