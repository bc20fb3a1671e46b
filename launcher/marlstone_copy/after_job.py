"""What the options ask for once the job has recorded its pairs, read back
from the rename list on disk, so that a job that stopped part-way still has
its recorded pairs carried through."""
from marlstone_copy.annotation_update import update_annotations
from marlstone_copy.messages import counted
from marlstone_copy.rename_list import RenameList
from marlstone_copy.split_lists import carry_splits


def after_the_job(args, say, records=None):
    """Runs the passes the options ask for over the run's records (those of
    its rename list, unless given: a shard's)."""
    if not (args.update_annotations or args.carry_splits):
        return
    if records is None:
        records = RenameList.of_run(args.dst, args.prefix).records
    if args.update_annotations:
        changed = update_annotations(args.dst, records, say)
        say("%d of %d annotations now name their new images" % (changed, len(records)))
    if args.carry_splits:
        carried = carry_splits(args.src, args.dst, records, say)
        say("%s carried with the new names" % counted(carried, "split list"))
