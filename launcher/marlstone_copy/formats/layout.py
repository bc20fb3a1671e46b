"""Where things stand in a dataset root, as the job and the launcher name
them: the two pair folders and a pair's two files, the split-list folders,
the rename list's name, the new names the job draws, and the hidden names
that runs make (their temporaries, the check's trial writes, a resume's
stage).  Every other file of the launcher asks here; none spells a folder
or a hidden name itself."""
import collections
import os
import re

from marlstone_copy import host

ANNOTATIONS, IMAGES = "Annotations", "JPEGImages"


class PairFile(collections.namedtuple("PairFile", "folder ext")):
    """One file of a pair: the folder it stands in, and its extension."""

    def path(self, root, base):
        return os.path.join(root, self.folder, base + self.ext)


XML = PairFile(ANNOTATIONS, ".xml")
JPG = PairFile(IMAGES, ".jpg")
# A pair's two files in the order the job copies them.  A pair is given its
# final names in the other order, image first (PUBLISH_ORDER), so that an
# annotation under a final name always has its image beside it.
PAIR = (XML, JPG)
PUBLISH_ORDER = (JPG, XML)
PAIR_FOLDERS = tuple(f.folder for f in PAIR)


def pair_paths(root, base):
    """(annotation, image) of the pair base under the dataset root."""
    return tuple(f.path(root, base) for f in PAIR)


def pair_folders(root):
    """(annotations folder, images folder) of the dataset root."""
    return tuple(os.path.join(root, folder) for folder in PAIR_FOLDERS)


def base_of(entry):
    """The base name the job takes from an entry of the annotations folder:
    the name before its last extension, whatever that extension is."""
    return os.path.splitext(entry)[0]


# The split lists: .txt files in these folders under ImageSets.
IMAGE_SETS = "ImageSets"
SPLIT_FOLDERS = ("Main", "Layout", "Segmentation")
SPLIT_EXT = ".txt"


def split_folder(root, folder):
    return os.path.join(root, IMAGE_SETS, folder)


# The rename list: the prefix, then this name, in the destination root.
LIST_NAME = "rename.txt"


def list_path(dst, prefix):
    """The rename list a run with prefix ("" for none) writes in dst."""
    return os.path.join(dst, prefix + LIST_NAME)


def list_prefix(entry):
    """The prefix of a rename list named entry, or None for another name."""
    return entry[:-len(LIST_NAME)] if entry.endswith(LIST_NAME) else None


# A new name: the prefix and the first digits of a fresh time-based UUID,
# drawn again while it is taken, at most DRAWS times for one pair.
NEW_DIGITS = 8
DRAWS = 100


def new_name_pattern(prefix):
    """Matches a new name of this prefix, whole."""
    return re.compile(r"%s[0-9a-f]{%d}\Z" % (re.escape(prefix), NEW_DIGITS))


def new_name_of(prefix, drawn):
    """The new name that the UUID drawn (uuid.uuid1()'s) gives under prefix."""
    return prefix + str(drawn)[:NEW_DIGITS]


def new_name_length(prefix):
    return len(prefix) + NEW_DIGITS


def widest_new_name(prefix):
    """A new name of prefix as long as any: what the check sizes and
    spells the run's paths with."""
    return prefix + "0" * NEW_DIGITS


# Hidden names, all starting with HIDDEN: a run's folder of temporaries
# (.marlstone-<pid>-<n>, the first n free, as the job names its own), the
# check's trial writes (.marlstone-check-<pid>-<token>, a token drawn for
# each, since a process of the same pid may have left one), a resume's stage
# (.marlstone-resume-<prefix>) and the journal of a prefix's runs
# (.marlstone-journal-<prefix>), and the source of the run whose records a
# prefix's rename list holds (.marlstone-source-<prefix>), kept beside the
# list for as long as the list's records are that run's.
HIDDEN = ".marlstone-"
_TEMPORARIES = HIDDEN + "%d-%d"
_PROBE = HIDDEN + "check-%d-%s"
PROBE_TOKEN_BYTES = 4
_STAGE = HIDDEN + "resume-"
_JOURNAL = HIDDEN + "journal-"
_SOURCE = HIDDEN + "source-"
_OWNED = re.compile(r"%s(?:(\d+)-\d+|check-(\d+)(?:-[0-9a-f]+)?)\Z" % re.escape(HIDDEN))


def temporaries_name(pid, n):
    return _TEMPORARIES % (pid, n)


# Inside a folder of temporaries the job stages a pair's file under "pair"
# and the file's extension (job/job_texts.h), in the folder of the first n
# free of 100 (job/staged_copies.cpp): at most this many digits.
_JOB_TEMPORARY = "pair"
TEMPORARIES_DIGITS = 2


def job_temporary(f):
    """The name of the job's temporary of the pair file f (a PairFile)."""
    return _JOB_TEMPORARY + f.ext


def probe_name(pid):
    """A fresh name for a trial write of the process pid."""
    return _PROBE % (pid, os.urandom(PROBE_TOKEN_BYTES).encode("hex"))


def stage_name(prefix):
    return _STAGE + prefix


def journal_name(prefix):
    return _JOURNAL + prefix


def source_name(prefix):
    return _SOURCE + prefix


def journal_prefix(entry):
    """The prefix whose journal entry is, or None for another name."""
    return entry[len(_JOURNAL):] if entry.startswith(_JOURNAL) else None


# Inside a stage: the stages of a run's shares (--jobs), each with the run
# journal of its job and the report of how that job ended, and the file
# whose presence asks every share to stop at its next pair.
_SHARE = "share-"
STAGE_JOURNAL = "journal"
STAGE_REPORT = "report"
# The progress lines of a share's job, which the launcher counts: a file, so
# that a share never waits on a reader (a pipe whose launcher was killed).
STAGE_PROGRESS = "progress"
STAGE_STOP = "stop"
# A share's records that its earlier jobs wrote (a shard run again after a
# stop), and the number of shares a stage folder's run has.
STAGE_KEPT = "kept"
STAGE_SHARES = "shares"
# The entries of SRC/Annotations a share's stage is to copy, until its
# process makes the stage.
STAGE_ENTRIES = "entries"
# The source of a run of shards, which every shard and the join compare
# with their own, in the stage folder until the join moves it beside the list.
STAGE_SOURCE = "source"
# The claims of a run of shards (formats/claims.py), in its stage folder:
# one per share, which the run copying that share holds, and the join's,
# which the one run folding every share's records into the list holds.
_SHARE_CLAIM = "claim-"
STAGE_JOIN_CLAIM = "join"


def share_claim_name(share):
    return "%s%d" % (_SHARE_CLAIM, share)


# A file written whole under this suffix first, then renamed to its name.
PART = ".part"


def part_path(path):
    return path + PART


def share_name(share):
    return "%s%d" % (_SHARE, share)


def share_of(entry):
    """The share whose stage entry (of a stage folder) is, or None."""
    if entry.startswith(_SHARE) and entry[len(_SHARE):].isdigit():
        return int(entry[len(_SHARE):])
    return None


def is_hidden(entry):
    return entry.startswith(HIDDEN)


def is_stage(entry):
    return entry.startswith(_STAGE)


def hidden_owner(entry):
    """The pid of the run whose temporaries or trial writes entry names, or
    None for any other name (a stage is the prefix's, not a process's)."""
    m = _OWNED.match(entry)
    return int(m.group(1) or m.group(2)) if m else None


def written_folders(dst):
    """The folders under dst where runs make their hidden folders: the root,
    the pair folders and the split-list folders."""
    return [dst] + list(pair_folders(dst)) + [split_folder(dst, f) for f in SPLIT_FOLDERS]


def pair_folder_entries(root):
    """(the PairFile, the entry's path, its base, whether its extension is
    its folder's) of each entry of root's pair folders, in the pair's
    order, each folder's in sorted order; a folder that cannot be listed
    gives none."""
    for f in PAIR:
        where = os.path.join(root, f.folder)
        try:
            entries = sorted(host.list_folder(where))
        except OSError:
            continue
        for entry in entries:
            base, ext = os.path.splitext(entry)
            yield f, os.path.join(where, entry), base, ext == f.ext


def copies_in(root, prefix):
    """{new name: [paths]} of the files in root's pair folders that bear a
    new name of prefix with their folder's extension, in the pair's order."""
    pattern, found = new_name_pattern(prefix), {}
    for _, path, base, own_ext in pair_folder_entries(root):
        if own_ext and pattern.match(base):
            found.setdefault(base, []).append(path)
    return found
