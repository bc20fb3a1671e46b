"""What a run puts on disk before it says it is done: its copies, the
rename lists, the split lists and the folders that hold them, so that a
power cut after "done" loses nothing (host.make_durable: one syncfs of
each file system on Linux, where the files need not be named one by
one)."""
from marlstone_copy import host
from marlstone_copy.formats import layout
from marlstone_copy.formats.rename_list import RenameList


def _copies(dst, records):
    """The paths of the copies of records, where the host syncs file by
    file; none where it syncs whole file systems."""
    if host.syncs_file_systems():
        return []
    return [p for _, new in records for p in layout.pair_paths(dst, new)]


def make_copies_durable(dst, records):
    """The copies of records [(old, new)] in dst, and the folders that
    hold them, on disk."""
    host.make_durable(layout.pair_folders(dst), _copies(dst, records))


def finish_durably(dst, prefix, split_lists=(), records=None):
    """Everything the run into dst with prefix wrote (the copies of its
    rename list's records, unless records are given: a shard's), on disk.
    Where the host syncs whole file systems the list is not read."""
    path = layout.list_path(dst, prefix)
    if records is None and not host.syncs_file_systems():
        records = RenameList.read(path, prefix).records
    host.make_durable(layout.written_folders(dst), _copies(dst, records or []) + [path] + list(split_lists))
