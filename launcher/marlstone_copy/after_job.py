"""What the options ask for once the job has recorded its pairs, read back
from the rename list on disk, so that a job that stopped part-way still has
its recorded pairs carried through."""
from marlstone_copy.annotation_update import update_annotations
from marlstone_copy.list_records import own_records
from marlstone_copy.split_lists import carry_splits


def after_the_job(args, prefix, print_message):
    """Runs the passes the options ask for over the run's records."""
    if not (args.update_annotations or args.carry_splits):
        return
    _, records, _ = own_records(args.dst, prefix)
    if args.update_annotations:
        changed = update_annotations(args.dst, records, print_message)
        print_message("%d of %d annotations now name their new images" % (changed, len(records)))
    if args.carry_splits:
        carried = carry_splits(args.src, args.dst, records, print_message)
        print_message("%d split list%s carried with the new names" % (carried, "" if carried == 1 else "s"))
