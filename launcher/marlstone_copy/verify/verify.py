"""--verify: checks a destination against its source and rename list.  For
every record of the run's list, both copies must stand and hold the bytes of
the source pair; every file of the destination folders must be recorded by
some rename list in the destination root; temporaries left by killed runs
and a record cut short are findings too.  An annotation copy may differ
from its source by the rewrite of --update-annotations alone; one that
differs otherwise is named by what differs (a field, or its not being
well-formed).  Files are compared block by block; what is held is the
rename lists' names, never a file's bytes, but for an annotation that
differs, read whole to be parsed."""
import collections
import os

from marlstone_copy.check.leftovers import leftovers
from marlstone_copy.formats import layout
from marlstone_copy import host
from marlstone_copy.formats.rename_list import RenameList, lists_in, read_as, recorded_names
from marlstone_copy.formats.stage import stages
from marlstone_copy.verify.annotations import annotation_finding
from marlstone_copy.verify.byte_compare import difference

PROGRESS_EVERY = 1000


def copy_findings(src, dst, old, new):
    """Findings for the two copies of one record; an annotation copy that
    differs from its source is judged by verify/annotations.py."""
    found = []
    for f in layout.PAIR:
        source, copy = f.path(src, old), f.path(dst, new)
        if not os.path.isfile(copy):
            found.append((copy, "missing: the copy of %s" % source))
            continue
        try:
            what = difference(source, copy)
            if what and f == layout.XML:
                what = annotation_finding(source, copy, old, new, what)
        except EnvironmentError as e:
            found.append((e.filename or copy, "cannot be read: %s" % e.strerror))
            continue
        if what:
            found.append((copy, what))
    return found


def record_findings(path, records, tail, problem_lines=()):
    """Findings in the list itself: a line that is no record, a record cut
    short, an old name or a new name given twice."""
    found = [(path, line) for line in problem_lines]
    if tail:
        found.append((path, "ends in a record cut short: %r" % tail[:80]))
    for what, k in (("old", 0), ("new", 1)):
        counts = collections.Counter(r[k] for r in records)
        found += [(path, "records the %s name %r %d times" % (what, name, n))
                  for name, n in sorted(counts.items()) if n > 1]
    return found


def stray_findings(dst):
    """Files of the pair folders that no rename list records, and
    temporaries of killed runs; a live run's temporaries are passed over."""
    recorded = recorded_names(dst)
    found = [(path, "no rename list records it") for _, path, base, own_ext in layout.pair_folder_entries(dst)
             if not layout.is_hidden(os.path.basename(path)) and not (own_ext and base in recorded)]
    found += [(path, "temporaries left by a run that was stopped") for path in leftovers(dst)]
    return found + [(path, "the stage of a resume that stopped (or still runs); "
                           "--resume carries its records over") for path in stages(dst)]


def verify(src, dst, prefix, progress):
    """(the findings [(path, what)], records checked, bytes compared).
    progress(done, total) is called every PROGRESS_EVERY records."""
    own = RenameList.of_run(dst, prefix)
    try:
        bases = [layout.base_of(e) for e in host.list_folder(layout.pair_folders(src)[0])]
    except OSError:
        bases = []
    # A record pads its old name as it pads a name that ends in spaces.
    records, unclear = read_as(own.records, bases)
    path = own.path
    findings = [(path, "records %r, which may be any of the names of %s that end in spaces" % (old, src))
                for old in sorted(set(unclear))]
    if path not in lists_in(dst).values():
        findings.append((path, "no such rename list"))
    findings += record_findings(path, records, own.tail, own.problem_lines())
    compared = 0
    for k, (old, new) in enumerate(records):
        findings += copy_findings(src, dst, old, new)
        for source in layout.pair_paths(src, old):
            try:
                compared += os.path.getsize(source)
            except OSError:
                pass
        if (k + 1) % PROGRESS_EVERY == 0 and k + 1 < len(records):
            progress(k + 1, len(records))
    findings += stray_findings(dst)
    return findings, len(records), compared
