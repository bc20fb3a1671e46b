"""The check before the job: what would stop the run part-way, found
before anything is made: the source's entries (source.py), the
destination (destination.py), the room and the path lengths of the whole
run (room.py, path_lengths.py), the trial writes (write_probe.py), a list
an earlier run's records are in (overwrite.py); and what runs left in the
destination (leftovers.py), and whether a stage's links reach SRC's files
(trial_link.py)."""
