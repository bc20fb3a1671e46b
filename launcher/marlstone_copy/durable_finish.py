"""What a run puts on disk before it says it is done: its copies, the
rename lists, the split lists and the folders that hold them, so that a
power cut after "done" loses nothing (host_files.make_durable: one syncfs
of each file system on Linux)."""
from marlstone_copy import host_files, layout
from marlstone_copy.rename_list import RenameList


def written_folders(dst):
    """The folders a run writes in under dst."""
    return [dst] + list(layout.pair_folders(dst)) + [layout.split_folder(dst, f) for f in layout.SPLIT_FOLDERS]


def make_copies_durable(dst, records):
    """The copies of records [(old, new)] in dst, and the folders that
    hold them, on disk."""
    host_files.make_durable(layout.pair_folders(dst), [p for _, new in records for p in layout.pair_paths(dst, new)])


def finish_durably(dst, prefix, split_lists=(), records=None):
    """Everything the run into dst with prefix wrote (the copies of its
    rename list's records, unless records are given: a shard's), on disk."""
    own = RenameList.of_run(dst, prefix)
    records = own.records if records is None else records
    files = [p for _, new in records for p in layout.pair_paths(dst, new)] + [own.path] + list(split_lists)
    host_files.make_durable(written_folders(dst), files)
