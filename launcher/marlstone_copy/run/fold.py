"""Folding a run's stages into its rename list: the records of its one
stage, or of its shares' stages (--jobs), that the list does not hold yet
are carried onto it in the order of the source listing, as one process
would have written them, with their copies on disk first; then the
stages go.  Where a stage holds the pairs themselves (a host that cannot
link a folder), they are moved into DST first, and a record is carried
only for a pair moved whole now: one that a stopped fold had moved is
unrecorded in DST, for the next resume's mends to find.  A share's journal
joins the run's before its stage goes, so that what its job made stays
tied to the run; the sync of the copies is a durable point of the journal,
where the host syncs whole file systems.

A run of shares into a list of no records yet, whose shares' jobs walked
their entries in listing order and each said how many whole records its
list holds, is folded without reading a record: each list's lines are
carried as they stand, taken from the share that the source listing names
for each pair in turn (fold_shares)."""
from marlstone_copy import host
from marlstone_copy.formats import share_report
from marlstone_copy.formats.rename_list import in_listing_order, interleaved
from marlstone_copy.formats.stage import stages_of
from marlstone_copy.run import staging
from marlstone_copy.run.durable import make_copies_durable


def fold_stages(dst, rename_list, journal, entries, draw, say, found=None):
    """Folds every stage of rename_list's prefix in dst; entries: the source
    listing; draw(): a new name journaled first.  Returns the records
    carried.  found: the stages to fold, where the caller knows them (a
    run of shards, whose stage folder other clients wrote: a listing of it
    may be a while old); their stage folder is then the caller's to
    remove."""
    whole_folder = found is None
    if whole_folder:
        found = stages_of(dst, rename_list.prefix)
    carried = []
    rename_list.cut_tail()
    have = rename_list.olds()
    for stage in found:
        staged = [r for r in stage.records() if r[0] not in have]
        if stage.holds_copies():
            given = staging.publish(stage, draw)
            for old, new in staged:
                if given.get(new, new) != new:
                    say("%s: its new name %s was taken in %s meanwhile; its pair is %s" % (old, new, dst, given[new]))
            staged = [(old, given[new]) for old, new in staged if new in given]
        carried += staged
    carried = in_listing_order(carried, entries)
    if carried:
        make_copies_durable(dst, carried)
    rename_list.append(carried)
    for stage in found:
        if stage.share is not None:
            journal.absorb(stage.journal_path)
        staging.remove(stage, keep_folder=not whole_folder)
    if carried and host.syncs_file_systems():
        journal.mark_durable()      # the sync above took every copy that stands
    if whole_folder:
        staging.remove_stage_folder_if_done(dst, rename_list.prefix)
    return carried


def fold_shares(dst, rename_list, journal, shares, order, entries, draw, say):
    """Folds the stages of shares (run/shares.py's, their processes ended,
    in the order of their numbers) into rename_list; order: the share of
    each entry of the source listing entries; draw(): a new name journaled
    first.  Returns how many records it carried."""
    stages = [share.stage for share in shares]
    counts = [share_report.whole_records(stage.report()) for stage in stages]
    if rename_list.records or rename_list.tail or None in counts or not host.syncs_file_systems() or \
            any(stage.holds_copies() for stage in stages):
        return len(fold_stages(dst, rename_list, journal, entries, draw, say))
    if any(counts):
        make_copies_durable(dst, [])
    carried = rename_list.append_lines(interleaved(
        dict((share.number, (share.stage.list_path(), count)) for share, count in zip(shares, counts)), order))
    journal.absorb_all([stage.journal_path for stage in stages])
    if any(counts):
        journal.mark_durable()      # the sync above took every copy that stands
    for stage in stages:
        staging.remove(stage)
    staging.remove_stage_folder_if_done(dst, rename_list.prefix)
    return carried
