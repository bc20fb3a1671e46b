"""What the options ask for once the job has recorded its pairs, read back
from the rename list on disk, so that a job that stopped part-way still has
its recorded pairs carried through.  Each pass is a phase of the run, with
how far it got (run_phase), for the summary of a stop there."""
from marlstone_copy import layout, run_phase
from marlstone_copy.annotation_update import update_annotations
from marlstone_copy.messages import counted
from marlstone_copy.rename_list import RenameList
from marlstone_copy.split_lists import carry_splits, split_lists_of


def after_the_job(args, say, records=None):
    """Runs the passes the options ask for over the run's records (those of
    its rename list, unless given: a shard's)."""
    if not (args.update_annotations or args.carry_splits):
        return
    if records is None:
        records = RenameList.of_run(args.dst, args.prefix).records
    if args.update_annotations:
        changed = update_annotations(args.dst, run_phase.counting("in --update-annotations", "annotation", records),
                                     say)
        say("%d of %d annotations now name their new images" % (changed, len(records)))
    if args.carry_splits:
        phase = run_phase.enter(run_phase.Counted("in --carry-splits", "split list", split_lists_of(args.src)))
        carried = carry_splits(args.src, args.dst, records, say, phase.mark)
        if carried:
            say("%s carried with the new names" % counted(carried, "split list"))
        else:
            looked_in = ", ".join(layout.split_folder(args.src, f) for f in layout.SPLIT_FOLDERS)
            say("no split lists carried: %s has none (no *%s in %s)" % (args.src, layout.SPLIT_EXT, looked_in))
