"""The check of a whole run as its options ask for it: the source's
findings and the destination's, sorted, with the sums of the pairs that
passed; and the refusals of the rename list, of an earlier run's stages
and of a stopped run of the same source under another prefix, which keep
a run from starting though nothing else is wrong.  What the check asks of
each pair is asked where the run says (in this process, or in the shares
of a run that copies with many), the source listed once."""
import os

from marlstone_copy import host
from marlstone_copy.check.destination import check_destination
from marlstone_copy.check.overwrite import free_prefix, holds_records
from marlstone_copy.check.pair_sums import PairSums
from marlstone_copy.check.room import sizing_of
from marlstone_copy.check.same_source import AnotherSource, compare
from marlstone_copy.check.source import Listed, SourceRoot, check_entries, source_listing
from marlstone_copy.formats import layout, source_identity
from marlstone_copy.formats.rename_list import RenameList
from marlstone_copy.formats.stage import stages_of
from marlstone_copy.formats.words import counted, recorded


def check_here(source, entries, sizing):
    """(the findings of the entries of source's listing, the PairSums of
    those that passed), checked in this process."""
    sums = PairSums(sizing)
    return check_entries(source, entries, Listed(entries), sums), sums


class SourceListing(object):
    """The source as the check lists it once: its SourceRoot, the entries of
    its annotations folder and the findings of the listing itself."""

    def __init__(self, src):
        self.source = SourceRoot(src)
        self.entries, self.findings = source_listing(self.source)


def check_run(options, listing=None, check_pairs=check_here):
    """([(path, what)] sorted, the PairSums of the pairs that passed) of the
    run options ask for; listing: the SourceListing taken already, or None;
    check_pairs(source, entries, sizing): (findings, PairSums) of entries."""
    listing = listing or SourceListing(options.src)
    sizing = sizing_of(options.src, options.dst, options.prefix, options, listing.entries)
    found, sums = check_pairs(listing.source, listing.entries, sizing)
    findings = listing.findings + found + check_destination(options.src, options.dst, sums, options.prefix, options)
    return sorted(set(findings)), sums


def sums_of(options, entries):
    """The PairSums of those of entries (of the source listing) that pass
    the check, for an account of part of a run."""
    source = SourceRoot(options.src)
    sums = PairSums(sizing_of(options.src, options.dst, options.prefix, options, entries))
    check_entries(source, entries, Listed(host.list_folder(source.xml_dir)), sums)
    return sums


def takes_listed_records(options):
    """Whether this run may take a rename list that holds records: one it
    overwrites (--replace-list), or continues (--resume)."""
    return options.replace_list or options.resume


def list_refusal(options, busy, has_records):
    """Why the rename list cannot be this run's, as a line, or None; busy
    and has_records tell it of the list on disk."""
    path = host.name_on_disk(layout.list_path(options.dst, options.prefix))
    if busy:
        return ("%s: another run is writing this rename list; wait for it to end, or give another "
                "prefix (--prefix %s)" % (path, free_prefix(options.dst)))
    if has_records and not takes_listed_records(options):
        return ("%s holds the records of an earlier run, and this run would overwrite them; "
                "give another prefix (--prefix %s) or --replace-list" % (path, free_prefix(options.dst)))
    return None


def earlier_stages(options):
    """The stages of an earlier run of the prefix that hold records (a run
    with --jobs or shards that stopped before its records reached the
    list), which keep a run that is no resume from starting."""
    if options.resume:
        return []
    return [s for s in stages_of(options.dst, options.prefix) if s.records()]


def stages_refusal(options, found):
    """Why the stages found keep this run from starting, as a line."""
    records = sum(len(s.records()) for s in found)
    return ("%s holds %s of an earlier run that stopped before they reached its rename list; give "
            "--resume to finish that run, another prefix (--prefix %s), or --replace-list"
            % (found[0].folder, counted(records, "record"), free_prefix(options.dst)))


def stopped_run_refusal(options):
    """Why a run that is no resume is not started beside a stopped run of
    the same source under another prefix (a --prefix or a --resume
    forgotten: it would copy every pair again beside it), as a line, or
    None.  A run is stopped while its journal stands and no run holds its
    list; a run that kept no listing of its source is not judged."""
    if options.resume:
        return None
    try:
        entries = sorted(host.list_folder(options.dst))
    except OSError:
        return None
    listing = None
    for prefix in [layout.journal_prefix(e) for e in entries]:
        if prefix is None or prefix == options.prefix:
            continue
        kept = source_identity.kept(options.dst, prefix)
        path = layout.list_path(options.dst, prefix)
        if kept is None or _held(path):
            continue
        try:
            listing = listing or source_identity.Listing.of(options.src)
            compare(kept, listing, options.src, options.dst)
        except (OSError, AnotherSource):
            continue
        records = len(RenameList.read(path, prefix).records)
        return ("%s: a stopped run of %s under the prefix %s (%s recorded in %s), which this run would copy "
                "again beside it: give --resume --prefix %s to finish it" % (options.dst, options.src, prefix,
                                                                          recorded(records), path, prefix))
    return None


def _held(path):
    """Whether a run holds the list at path (making nothing)."""
    try:
        os.close(host.open_and_lock(host.name_on_disk(path)))
    except host.Busy:
        return True
    except OSError:
        pass
    return False


def records_refusal(options):
    """Why a shard's run cannot join the rename list, as a line, or None."""
    path = layout.list_path(options.dst, options.prefix)
    if holds_records(path) and not options.replace_list:
        return ("%s holds the records of an earlier run, which this run's would overwrite; give another "
                "prefix (--prefix %s) or --replace-list" % (path, free_prefix(options.dst)))
    return None
