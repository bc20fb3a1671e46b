"""The command line of marlstone-copy: its arguments, options and help, and
the prefix's form (a plain name) and arguments that the host's code page
changed on their way in, refused here as usage errors."""
import argparse
import os
import sys

from marlstone_copy import host
from marlstone_copy.formats import layout
from marlstone_copy.formats.words import PROG, legible
from marlstone_copy.outcome import exit_codes
from marlstone_copy.run.shares import AUTO, AUTO_ALONE, MOST_JOBS
from marlstone_copy.version import VERSION

SHOWN_FINDINGS = 20     # a longer list is cut, with a count of the rest

DESCRIPTION = """\
Copies the annotation/image pairs of the dataset root SRC (%s/*%s
beside %s/*%s) into the dataset root DST under fresh names, and
writes the rename list DST/[P]%s. First it checks SRC and DST and
starts nothing when it finds something that would stop the job part-way.""" % (
    layout.XML.folder, layout.XML.ext, layout.JPG.folder, layout.JPG.ext, layout.LIST_NAME)

EPILOG = "\n".join(["exit codes:"] + exit_codes.help_lines())


# What a run does for the dataset beyond the job's copies, and --verify.
WHOLE_DATASET_FLAGS = [
    ("--resume", "continue a stopped run into DST with the same prefix: copy the pairs "
                 "its rename list does not record, and add their records to it"),
    ("--update-annotations", "after the job, make <filename> of each new annotation, and <path> "
                             "where it names the old image, name the new image"),
    ("--carry-splits", "after the job, write the split lists of SRC/%s under DST with "
                       "the new names, adding to lists DST already has" % layout.IMAGE_SETS),
    ("--verify", "check that DST holds whole copies of the pairs its rename list records, "
                 "and nothing else, and stop there"),
]


class _PrintVersion(argparse.Action):
    """--version on standard output (Python 2.7's own version action writes
    to standard error)."""

    def __init__(self, option_strings, dest=argparse.SUPPRESS, default=argparse.SUPPRESS, help=None):
        super(_PrintVersion, self).__init__(option_strings=option_strings, dest=dest,
                                            default=default, nargs=0, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        sys.stdout.write("%s %s\n" % (PROG, VERSION))
        parser.exit()


def parser():
    p = argparse.ArgumentParser(prog=PROG, description=DESCRIPTION, epilog=EPILOG,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("src", metavar="SRC", help="the dataset root to copy from")
    p.add_argument("dst", metavar="DST",
                   help="the dataset root to copy into; its folders are made where missing")
    p.add_argument("--prefix", metavar="P",
                   help="start every new name, and the rename list's name, with P")
    mode = p.add_mutually_exclusive_group()
    mode.add_argument("--check", action="store_true",
                      help="check SRC and DST, and stop there")
    mode.add_argument("--no-check", action="store_true",
                      help="start the job without checking first")
    p.add_argument("--replace-list", action="store_true",
                   help="overwrite a rename list that holds an earlier run's records")
    p.add_argument("--traceback", action="store_true",
                   help="print the whole traceback of a failure, too")
    p.add_argument("--all-findings", action="store_true",
                   help="list every finding of the check or --verify (else the first %d)" % SHOWN_FINDINGS)
    p.add_argument("--quiet", action="store_true",
                   help="print no progress lines")
    p.add_argument("-n", "--dry-run", action="store_true",
                   help="check, and say what the run would do (pairs, bytes, processes, room, the files a resume "
                        "would remove, record or copy), making nothing")
    p.add_argument("--report", metavar="FILE",
                   help="write how the command ended as a JSON document into FILE (- for standard output, "
                        "which then carries nothing else)")
    p.add_argument("--shard", metavar="K/N", type=shard_arg,
                   help="copy only the share K of N of SRC's pairs (1 <= K <= N), one of N commands that "
                        "share DST; the last to finish joins their records")
    p.add_argument("--join-shards", action="store_true",
                   help="join the records of the shards that copied into DST into its rename list, once "
                        "every shard is done, and stop there")
    p.add_argument("--take-over-shard", action="store_true",
                   help="with --shard or --join-shards: take the share, or the join, over from a run on another "
                        "machine that holds it, a machine known to be gone")
    p.add_argument("--jobs", metavar="N", type=jobs_count, default=None,
                   help="copy with N processes at once (auto, the default: one for a run of fewer than %d "
                        "pairs, else one per CPU, at most %d)" % (AUTO_ALONE, MOST_JOBS))
    for flag, text in WHOLE_DATASET_FLAGS:
        p.add_argument(flag, action="store_true", help=text)
    p.add_argument("--version", action=_PrintVersion, help="print the version and exit")
    return p


def jobs_count(text):
    """--jobs: a count of processes, or auto (AUTO, which the run sizes)."""
    if text == "auto":
        return AUTO
    try:
        count = int(text)
    except ValueError:
        count = 0
    if count < 1:
        raise argparse.ArgumentTypeError("not a count of processes, nor auto: %r" % text)
    return count


def parse_shard(text):
    """--shard K/N: (K, N), 1 <= K <= N; raises ValueError."""
    k, n = (int(part) for part in text.split("/"))
    if not 1 <= k <= n:
        raise ValueError(text)
    return k, n


def shard_arg(text):
    """--shard K/N."""
    try:
        return parse_shard(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not K/N with 1 <= K <= N: %r" % text)


def is_plain_name(prefix):
    """Whether prefix holds no path separator and no drive: the module
    refuses anything else, after the destination folders are made."""
    seps = [s for s in (os.sep, os.altsep) if s]
    return not any(s in prefix for s in seps) and not os.path.splitdrive(prefix)[0]


def parse(argv=None):
    """The options of argv (sys.argv[1:] when None), with the combinations
    that make no sense refused; a usage error exits 2."""
    p = parser()
    if argv is None:
        for typed, given in host.arguments_changed(sys.argv):
            p.error("an argument holds characters outside the host's code page %s, which changed it: typed as "
                    "'%s', it came as '%s'" % (host.code_page(), legible(typed), given))
    args = p.parse_args(argv)
    if args.prefix is not None and not is_plain_name(args.prefix):
        p.error("argument --prefix: must be a plain name, not a path: %r" % args.prefix)
    if args.verify and (args.check or args.no_check or args.replace_list or args.update_annotations
                        or args.carry_splits or args.resume):
        p.error("argument --verify: not allowed with the options of a run")
    if args.resume and (args.verify or args.replace_list):
        p.error("argument --resume: not allowed with --verify or --replace-list")
    jobs_given, args.jobs = args.jobs is not None, AUTO if args.jobs is None else args.jobs
    if args.shard and (args.verify or args.resume or args.join_shards or args.check or (jobs_given and args.jobs != 1)):
        p.error("argument --shard: not allowed with --verify, --resume, --join-shards, --check or --jobs")
    if args.join_shards and (args.verify or args.resume or args.check or args.update_annotations
                             or args.carry_splits):
        p.error("argument --join-shards: not allowed with the options of a run")
    if args.take_over_shard and not (args.shard or args.join_shards):
        p.error("argument --take-over-shard: allowed only with --shard or --join-shards")
    if args.dry_run and (args.check or args.no_check):
        p.error("argument --dry-run: not allowed with --check or --no-check (a dry run checks, and stops there)")
    # No prefix and an empty one name the same files: "" stands for both.
    args.prefix = args.prefix or ""
    if args.report == "-":
        args.quiet = True       # standard output carries the report alone
    return args
