"""--dry-run: the check, then the plan's account of what the run would do,
with nothing made: the pairs it would copy and their bytes, its processes,
the room it needs on each device and the room there, the rename list and
the journal it would write; for a resume, every file it would remove (and
whose run made it), record or leave, and the records it would carry; for
a join, the shards it would join; for --verify, the records it would
verify.  Each plan gives its account (Plan.account) from these."""
import os

from marlstone_copy.check.destination import destination_writes
from marlstone_copy.check.room import rooms
from marlstone_copy.check.whole_run import sums_of
from marlstone_copy.formats import layout
from marlstone_copy.formats.journal import Journal
from marlstone_copy.formats.rename_list import RenameList
from marlstone_copy.formats.stage import Stage
from marlstone_copy.run import mends as mending


def _room(options, sums):
    writes = destination_writes(options.src, options.dst, sums, options.prefix, options)
    return [{"folder": r.folder, "needed": r.need, "free": r.free, "inodes": r.inodes, "inodes_free": r.favail}
            for r in rooms(writes)]


def copying_account(options, sums, processes):
    """What copying the pairs summed in sums (check/pair_sums.py: the
    check's) with processes would take and write."""
    return {"pairs": sums.count, "bytes": sums.bytes, "processes": processes,
            "rename_list": layout.list_path(options.dst, options.prefix),
            "journal": Journal(options.dst, options.prefix).main_path, "room": _room(options, sums)}


def resume_account(options, mends, listing):
    """What a resume would mend (its Mends, run/resume.py), then copy of
    those of the source listing that pass the check."""
    todo = set(layout.base_of(e) for e in mends.todo)
    account = copying_account(options, sums_of(options, [e for e in listing if layout.base_of(e) in todo]),
                              options.jobs)
    remove = [{"path": p, "why": "temporaries left by a stopped run"} for p in mends.leftovers]
    for old, new in mends.damaged:
        remove += [{"path": p, "why": "a copy of %s no longer whole; copied again" % old}
                   for p in layout.pair_paths(options.dst, new) if os.path.lexists(p)]
    record, leave = [], []
    for orphan in mends.orphans:
        if orphan.action == mending.RECORD:
            record.append({"path": layout.XML.path(options.dst, orphan.new), "pair": orphan.base})
        elif orphan.action == mending.REMOVE_HALF:
            remove += [{"path": p, "why": "a copy that a stopped run had not finished"} for p in orphan.paths]
        elif orphan.action == mending.LEAVE_ELSEWHERE:
            # The journal ties it to a stopped run: the run's end removes it.
            remove += [{"path": p, "why": "a copy of a stopped run's that no list records, once the run is done"}
                       for p in orphan.paths]
        else:
            leave.append({"path": orphan.paths[0], "why": orphan.action})
    account.update(recorded=mends.done, carried=len(mends.folded), cut_tail=bool(mends.tail), remove=remove,
                   record=record, leave=leave, gone=list(mends.gone),
                   changed=mends.change.words(options.src) if mends.change is not None else None)
    return account


def join_account(options):
    """What a join of the shards of the prefix would join."""
    n = Stage(options.dst, options.prefix).shares() or 0
    stages = [Stage(options.dst, options.prefix, k) for k in range(n)]
    return {"rename_list": layout.list_path(options.dst, options.prefix), "shards": n,
            "records": sum(len(s.records()) for s in stages),
            "not_done": [k + 1 for k, s in enumerate(stages) if not s.stands()]}


def verify_account(options):
    """What --verify would verify."""
    own = RenameList.of_run(options.dst, options.prefix)
    return {"rename_list": own.path, "records": len(own.records)}
