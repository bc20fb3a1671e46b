"""Checks that a run of the job, finished or stopped part-way, lost nothing,
and the one reader of the rename list.

A run is judged from the outside: the source listing taken before the run,
the destination as it stood before, the rename list's bytes and the progress
lines.  The rename list is read strictly, record by record in listing order,
so that names holding spaces, newlines or any byte are read back whole and a
torn last record shows as a tail of its own.  check_nothing_lost() is the
one judge of copies holding their sources' bytes.
"""
import os
import re

from harness import host_listdir, host_platform
from on_disk import fs, tree
from step_table import lines_from, step

HEX8 = re.compile(rb"[0-9a-f]{8}")
# The hidden folder a run stages its copies in, inside each destination
# folder, and the temporary in it.
STAGING = re.compile(rb"\.marlstone-[0-9]+-[0-9]+")
TEMPORARIES = {b"Annotations": b"pair.xml", b"JPEGImages": b"pair.jpg"}
JOURNAL = b".marlstone-journal-"
SOURCE = b".marlstone-source-"
LOOP_STEP_LINES = lines_from(step.walk_pairs, step.print_progress)


def listing(src):
    """Base names of the source annotations folder, in the host's listing order."""
    return [os.path.splitext(n)[0] for n in host_listdir(os.path.join(fs(src), b"Annotations"))]


def eol():
    """The line ending of the host's text-mode files and output: the job
    writes "\\n" to both, which the Windows host writes as "\\r\\n"."""
    return host_platform().linesep


def record_line(old, new):
    return old.ljust(30) + b" -> " + new + eol()


def progress_lines(records, num, ending=None):
    """The progress lines of `records`, each ending as the host's stdout
    ends lines (`ending`: as Outcome.stdout_eol gives it for a child)."""
    return b"".join(b"%d/%d %s -> %s" % (k + 1, num, old.ljust(30), new) + (ending or eol())
                    for k, (old, new) in enumerate(records))


def read_records(data, order, prefix=b"", digits=HEX8):
    """Splits rename list bytes into [(old, new)] against the expected old
    names in `order`, each new name `prefix` and 8 characters that `digits`
    matches; returns (records, tail), tail being the bytes of a record that
    was cut off (b"" when the list ends on a whole record)."""
    records = []
    at = 0
    ending = eol()
    for old in order:
        if at == len(data):
            break
        head = old.ljust(30) + b" -> " + prefix
        end = at + len(head) + 8
        if data[at:at + len(head)] != head or end >= len(data) or \
                data[end:end + len(ending)] != ending:
            break
        drawn = data[at + len(head):end]
        assert digits.fullmatch(drawn), "not a drawn name in %r" % (data[at:end + len(ending)],)
        records.append((old, prefix + drawn))
        at = end + len(ending)
    tail = data[at:]
    if tail:
        # Only the record after the last whole one may be cut off.
        assert ending not in tail, "rename list does not follow the listing: %r" % (tail[:200],)
        assert len(records) < len(order)
        head = order[len(records)].ljust(30) + b" -> " + prefix
        cut = tail[len(head):]
        assert head.startswith(tail) or (tail.startswith(head) and len(cut) < 8
                                         and re.fullmatch(rb"[0-9a-f]*", cut)), \
            "torn record %r is not the next pair's" % (tail,)
    return records, tail


def rename_records(path, order, prefix=b"", digits=HEX8):
    """The rename list at `path`, read as read_records() reads it, as
    [(old, new)] text pairs; it must end on a whole record."""
    with open(path, "rb") as f:
        records, tail = read_records(f.read(), order, fs(prefix), digits)
    assert not tail, "rename list ends in a torn record %r" % (tail,)
    return [(os.fsdecode(old), os.fsdecode(new)) for old, new in records]


def _source_file(src, folder, base, ext):
    """The bytes a copy must hold (through links), or None when there is no
    such source file."""
    try:
        with open(os.path.join(fs(src), folder, base + ext), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def check_nothing_lost(src, dst, order, before, list_name=b"rename.txt", prefix=b"",
                       data=None, partial_ok=False, torn_ok=False, digits=HEX8,
                       temporaries_ok=False):
    """Asserts that every record of the rename list names a pair whose two
    copies stand complete and byte-identical to their sources, in listing
    order; that at most the one pair after them has copies without a record
    (cut short only when `partial_ok`); that nothing that stood in `dst`
    before (a tree() snapshot) changed or went away; and that no other file
    or folder appeared.  A run that was killed (`temporaries_ok`) may leave
    its hidden staging folders, holding at most the temporaries of that one
    pair, each a start of its source; a run that ended leaves none.
    `data` replaces reading the list (e.g. a list on a device); `digits`
    matches what follows the prefix in a new name.
    Returns (records, in_flight): in_flight maps the folder of each copy of
    the pair without a record (b"Annotations", b"JPEGImages") to its bytes."""
    dst = fs(dst)
    if data is None:
        path = os.path.join(dst, list_name)
        data = open(path, "rb").read() if os.path.exists(path) else b""
    records, tail = read_records(data, order, prefix, digits)
    assert torn_ok or not tail, "rename list ends in a torn record %r" % (tail,)
    news = [new for _, new in records]
    assert len(set(news)) == len(news), "a new name was given twice: %r" % (news,)

    after = tree(dst)
    list_rel = os.fsdecode(list_name)
    for rel, value in before.items():
        if rel != list_rel:
            assert after.get(rel) == value, "%s changed or went away" % rel
    fresh = {rel: v for rel, v in after.items() if rel not in before and rel != list_rel}
    # The launcher's journal of the prefix's runs, which a run that stopped
    # keeps for the resume to read.
    journal = fresh.pop(os.fsdecode(JOURNAL + prefix), None)
    assert journal is None or isinstance(journal, bytes), "the run journal is not a plain file"
    # And the source's listing, which stays beside the list.
    listing = fresh.pop(os.fsdecode(SOURCE + prefix), None)
    assert listing is None or isinstance(listing, bytes), "the source's listing is not a plain file"
    staged = _take_staged(fresh, temporaries_ok)
    for rel in [rel for rel, v in fresh.items() if v == "dir"]:
        assert rel in ("Annotations", "JPEGImages"), "stray folder %s" % rel
        del fresh[rel]
    for old, new in records:
        for folder, ext in ((b"Annotations", b".xml"), (b"JPEGImages", b".jpg")):
            rel = os.fsdecode(os.path.join(folder, new + ext))
            assert rel not in before, "%s overwrote a file that stood before" % rel
            copy = fresh.pop(rel, None)
            assert copy is not None and copy == _source_file(src, folder, old, ext), \
                "%s is not a whole copy of %r" % (rel, old)
    in_flight = {}
    if fresh:
        # The pair in flight: the next entry of the listing, without a record.
        assert len(records) < len(order), "copies beyond the listing: %r" % sorted(fresh)
        stems = {os.path.splitext(os.path.basename(fs(rel)))[0] for rel in fresh}
        assert len(stems) == 1, "more than one pair without a record: %r" % sorted(fresh)
        old = order[len(records)]
        for rel, value in fresh.items():
            folder, name = os.path.split(fs(rel))
            assert folder in (b"Annotations", b"JPEGImages"), "stray file %s" % rel
            assert isinstance(value, bytes), "%s is not a plain file" % rel
            source = _source_file(src, folder, old, os.path.splitext(name)[1])
            assert source is not None, "%s has no source" % rel
            if partial_ok:
                assert source.startswith(value), "%s holds another pair's content" % rel
            else:
                assert value == source, "%s is not a whole copy of %r" % (rel, old)
            in_flight[folder] = value
    for folder, value in staged.items():
        assert len(records) < len(order), "temporaries beyond the listing"
        source = _source_file(src, folder, order[len(records)], b".xml" if folder == b"Annotations" else b".jpg")
        assert source is not None and source.startswith(value), \
            "the temporary in %s is not the start of the pair in flight" % os.fsdecode(folder)
    return records, in_flight


def _take_staged(fresh, temporaries_ok):
    """Takes the hidden staging folders and their temporaries out of
    `fresh`; returns {destination folder: the temporary's bytes}."""
    staged = {}
    for rel in sorted(fresh):
        parts = fs(rel).split(os.sep.encode())
        if len(parts) < 2 or parts[0] not in TEMPORARIES or not STAGING.fullmatch(parts[1]):
            continue
        value = fresh.pop(rel)
        assert temporaries_ok, "%s left behind by a run that ended" % rel
        if len(parts) == 2:
            assert value == "dir", "%s is not a folder" % rel
            continue
        assert parts[2:] == [TEMPORARIES[parts[0]]] and isinstance(value, bytes), \
            "stray file %s in a staging folder" % rel
        assert parts[0] not in staged, "more than one temporary in %s" % os.fsdecode(parts[0])
        staged[parts[0]] = value
    return staged

