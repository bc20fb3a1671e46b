"""The line that ends a run that succeeded: the pairs copied, their bytes,
the time the job took, and the rename list's path."""
import os


def _bytes_of(ns):
    """What the job copied: the source files of every pair, as they stand."""
    total = 0
    for name in ns.get("names") or []:
        base = os.path.splitext(name)[0]
        for folder, ext in (("from_xml_dir", ".xml"), ("from_jpg_dir", ".jpg")):
            try:
                total += os.path.getsize(os.path.join(ns[folder], base + ext))
            except (OSError, KeyError):
                pass
    return total


def closing_line(ns, seconds):
    count = ns.get("num") or 0
    return "copied %d pair%s, %d bytes, in %.2f s; the rename list is %s" % (
        count, "" if count == 1 else "s", _bytes_of(ns), seconds,
        os.path.join(ns["to_dir"], ns["file_name"]))
