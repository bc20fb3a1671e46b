"""The paths a run makes under the destination, at their longest, against
the most bytes a path may have on the host (host.path_max): the
rename list, the run journal, the copies and the job's temporaries, the
launcher's own temporaries of the passes that the options ask for, and the
resume's stage with its links.  Each path is spelled as the run spells it
from DST as given (the host's calls take that string), with the widest
process number, the widest n of a folder of temporaries and a new name of
zeros.  The source's own paths are source_check's."""
import os

from marlstone_copy import host
from marlstone_copy.formats import layout
from marlstone_copy.formats.split_lists import source_lists
from marlstone_copy.formats.stage import Stage
from marlstone_copy.formats.temporaries import temporary_name

_WIDEST_N = 10 ** layout.TEMPORARIES_DIGITS - 1


def too_long(path, limit, what, listed=False):
    """A finding for path when it is longer than limit as the host counts
    it, else None; what: what the run makes or opens there; listed: a
    folder that the run lists, which the host's listing makes longer."""
    length = host.path_length(path)
    if listed and limit is not None:
        limit -= host.listing_extra()
    if limit is None or length <= limit:
        return None
    return (path, "a path of %d bytes, longer than the %d the host allows%s (%s)"
            % (length, limit, " for a folder it lists" if listed and host.listing_extra() else "", what))


def _temporaries(folder):
    """The widest folder of temporaries a run of this host makes in folder."""
    widest_pid = int("9" * host.widest_pid())
    return os.path.join(folder, layout.temporaries_name(widest_pid, _WIDEST_N))


def _job_paths(dst, new):
    """[(path, what)] of what the job makes in the dataset root dst."""
    paths = []
    for f in layout.PAIR:
        paths.append((f.path(dst, new), "a copy"))
        paths.append((os.path.join(_temporaries(os.path.join(dst, f.folder)), layout.job_temporary(f)),
                      "the job's temporary of a copy"))
    return paths


def _stage_of(dst, prefix, options):
    """The stage with the longest paths that the run makes: the resume's
    one, or with --jobs or --shard, the stage of the last share."""
    shares = options.shard[1] if getattr(options, "shard", None) else getattr(options, "jobs", 1)
    return Stage(dst, prefix, shares - 1 if shares > 1 else None)


def _resume_paths(src, dst, prefix, longest_base, new, stage):
    """[(path, what)] of the resume's (or a share's) stage in dst and its
    links, the list rewritten through a temporary, and DST's split lists
    that it edits."""
    paths = []
    # The paths of a base differ only by its length: the longest base's are the longest.
    for base in [longest_base] if longest_base is not None else []:
        # The stage links the entry, base + ".xml" in some case, and base + ".jpg".
        for name in (layout.XML.path("", base), layout.JPG.path("", base)):
            paths.append((os.path.join(stage.src, name), "a link of the resume's stage"))
            paths.append((host.full_path(os.path.join(src, name)), "where a link of the resume's stage leads"))
    paths += [(host.full_path(folder), "where a link of the resume's stage leads")
              for folder in layout.pair_folders(dst)]
    paths.append((stage.list_path(), "the rename list of the resume's stage"))
    paths += [(path, what + " in the resume's stage") for path, what in _job_paths(stage.job_dst, new)]
    list_path = layout.list_path(dst, prefix)
    paths.append((os.path.join(_temporaries(dst), temporary_name(1, os.path.basename(list_path))),
                  "the temporary of the rename list, rewritten"))
    paths += [(os.path.join(_temporaries(layout.split_folder(dst, folder)), temporary_name(1, name)),
               "the temporary of a split list, rewritten") for folder, name in source_lists(dst)]
    return paths


def _pass_paths(src, dst, options, new, pairs):
    """[(path, what)] of the passes after the job that options ask for."""
    paths = []
    if options.update_annotations:
        name = temporary_name(max(pairs, 1), new + layout.XML.ext)
        paths.append((os.path.join(_temporaries(layout.pair_folders(dst)[0]), name),
                      "a temporary of --update-annotations"))
    if options.carry_splits:
        for folder, name in source_lists(src):
            where = layout.split_folder(dst, folder)
            paths.append((os.path.join(where, name), "a split list"))
            paths.append((os.path.join(_temporaries(where), temporary_name(1, name)),
                          "a temporary of --carry-splits"))
    return paths


def path_findings(src, dst, longest_base, pairs, prefix, options):
    """The finding for the longest path the run would make for its pairs
    (their count, the last of their longest base names, or None) into dst,
    when it passes the host's limit; options: the run's (resume,
    update_annotations, carry_splits), or None for the job alone."""
    limit = host.path_max(host.nearest_existing(dst))
    if limit is None:
        return []
    new = layout.widest_new_name(prefix)
    paths = [(layout.list_path(dst, prefix), "the rename list"),
             (os.path.join(dst, layout.journal_name(prefix)), "the run journal"),
             (layout.part_path(os.path.join(dst, layout.source_name(prefix))), "the source's listing, as it is written")] \
        + _job_paths(dst, new)
    if options is not None:
        paths += _pass_paths(src, dst, options, new, pairs)
        stage = _stage_of(dst, prefix, options)
        if options.resume or stage.share is not None:
            paths += _resume_paths(src, dst, prefix, longest_base, new, stage)
    paths = [(path, what, False) for path, what in paths] + \
        [(folder, "a folder the job lists for the names it holds", True) for folder in layout.pair_folders(dst)]
    # The one that passes the limit by the most.
    path, what, listed = max(paths, key=lambda p: host.path_length(p[0]) +
                             (host.listing_extra() if p[2] else 0))
    found = too_long(path, limit, what, listed)
    return [found] if found else []
