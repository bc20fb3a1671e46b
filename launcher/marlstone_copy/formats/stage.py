"""The stage of a run, DST/.marlstone-resume-<P>, as it stands on disk: a
source root whose folders hold links to (or copies of) the source pairs
still to copy, and a destination root whose two folders lead to DST's own
(or are folders of the stage's own where the host cannot link a folder),
so that the job copies those pairs alone, into DST's folders, under the
same prefix, and writes its records to a list of its own there.  A run of
shares (--jobs, --shard) has one stage per share inside the stage folder,
each with its run journal, its progress lines, the report of how its job
ended, the records its earlier jobs wrote and, until a share's process
started afresh takes them, the entries it is to copy; beside them the file
that asks every share to stop, the number of shares and, for shards, their
source (formats/source_identity.py).  The stage of a share of --jobs has
no source root: its job is handed its entries (run/listing.py) and copies
from SRC itself.  What is made and removed there is the run's
(run/staging.py); this module names and reads it."""
import json
import os

from marlstone_copy import host
from marlstone_copy.formats import layout, share_report
from marlstone_copy.formats.rename_list import RenameList

# The stage's own dataset roots: the job copies from the one into the other.
STAGED_SOURCE, STAGED_DESTINATION = "src", "dst"


class Stage(object):
    """The stage of the run into dst with prefix, whether it stands or not:
    the run's one stage, or with share, the stage of one of its shares,
    inside the same stage folder."""

    def __init__(self, dst, prefix, share=None):
        self.dst = dst
        self.prefix = prefix
        self.share = share
        self.folder = os.path.join(dst, layout.stage_name(prefix))
        self.path = self.folder if share is None else os.path.join(self.folder, layout.share_name(share))
        self.src = os.path.join(self.path, STAGED_SOURCE)
        self.job_dst = os.path.join(self.path, STAGED_DESTINATION)
        self.journal_path = os.path.join(self.path, layout.STAGE_JOURNAL)
        self.report_path = os.path.join(self.path, layout.STAGE_REPORT)
        self.progress_path = os.path.join(self.path, layout.STAGE_PROGRESS)
        self.kept_path = os.path.join(self.path, layout.STAGE_KEPT)
        self.entries_path = os.path.join(self.path, layout.STAGE_ENTRIES)
        self.stop_path = os.path.join(self.folder, layout.STAGE_STOP)
        self.shares_path = os.path.join(self.folder, layout.STAGE_SHARES)
        self.join_claim_path = os.path.join(self.folder, layout.STAGE_JOIN_CLAIM)
        self.claim_path = None if share is None else os.path.join(self.folder, layout.share_claim_name(share))

    def stands(self):
        if self.share is None:
            return any(os.path.lexists(p) for p in (self.src, self.job_dst))
        return os.path.lexists(self.path)

    def list_path(self):
        """The rename list the staged job writes."""
        return layout.list_path(self.job_dst, self.prefix)

    def records(self):
        """The records the staged jobs wrote: those kept from its earlier
        jobs, then its last one's."""
        return RenameList.read(self.kept_path, self.prefix).records + \
            RenameList.read(self.list_path(), self.prefix).records

    def report(self):
        """How its last job ended, as its share reported it, or None."""
        return share_report.read(self.report_path)

    def write_report(self, report):
        share_report.write(self.report_path, report)

    def shares(self):
        """The number of shares the stage folder's run has, or None."""
        try:
            with open(self.shares_path, "rb") as f:
                return int(f.read().strip())
        except (EnvironmentError, ValueError):
            return None

    def set_shares(self, count):
        if self.shares() != count:
            with open(self.shares_path, "wb") as f:
                f.write("%d\n" % count)

    def make_folder(self):
        """Makes the stage's folder (and the stage folder), where missing."""
        host.make_folders(self.path)

    def give_entries(self, entries):
        """Leaves the entries (of SRC/Annotations) that the stage is to copy
        in it, for a share's process started afresh to take."""
        self.make_folder()
        temporary = layout.part_path(self.entries_path)
        with open(temporary, "wb") as f:
            json.dump({"entries": [e.encode("hex") for e in entries]}, f)
        host.replace(temporary, self.entries_path)

    def take_entries(self):
        """The entries that give_entries() left, taken out of the stage (a
        file of an earlier version tells whether links reached SRC too,
        which no share needs any more)."""
        with open(self.entries_path, "rb") as f:
            given = json.load(f)
        os.unlink(self.entries_path)
        return [e.decode("hex") for e in given["entries"]]

    def holds_copies(self):
        """Whether the job published into folders of the stage's own, whose
        pairs are to be moved into DST's."""
        return any(os.path.isdir(f) and not os.path.islink(f) for f in layout.pair_folders(self.job_dst))

    def own_files(self):
        """The files of the stage's own that stand, beside its folders."""
        return [p for p in (self.journal_path, self.report_path, self.progress_path, self.kept_path,
                            self.entries_path) if os.path.lexists(p)]

    def asked_to_stop(self):
        return os.path.lexists(self.stop_path)

    def ask_to_stop(self):
        """Asks every share of the run to stop at its next pair."""
        if not os.path.lexists(self.stop_path):
            open(self.stop_path, "ab").close()


def stages(dst):
    """Paths of the stage folders that stand in dst, of any prefix."""
    try:
        return [os.path.join(dst, e) for e in sorted(host.list_folder(dst)) if layout.is_stage(e)]
    except OSError:
        return []


def _share_numbers(dst, prefix):
    try:
        entries = host.list_folder(Stage(dst, prefix).folder)
    except OSError:
        return []
    return sorted(s for s in map(layout.share_of, entries) if s is not None)


def stages_of(dst, prefix):
    """The stages of prefix that stand in dst: the run's one stage, and the
    stages of its shares, in the order of their shares."""
    one = Stage(dst, prefix)
    return ([one] if one.stands() else []) + [Stage(dst, prefix, k) for k in _share_numbers(dst, prefix)]


def share_journals(dst, prefix):
    """The run journals of prefix's shares' stages in dst."""
    return [Stage(dst, prefix, k).journal_path for k in _share_numbers(dst, prefix)]


def stage_folder_done(dst, prefix):
    """(whether prefix's stage folder holds no stage any more, the files of
    the folder's own it holds: the stop file, the number of shares, the
    shards' source)."""
    folder = Stage(dst, prefix).folder
    own = (layout.STAGE_STOP, layout.STAGE_SHARES, layout.STAGE_SOURCE)
    try:
        entries = host.list_folder(folder)
    except OSError:
        return False, []
    return all(e in own for e in entries), [os.path.join(folder, e) for e in entries]
