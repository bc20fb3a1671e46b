"""Carrying out a run: its plan (one process, --jobs, --shard,
--join-shards, --resume, --verify; plans.py), carried out by one driver
(driver.py) through one sequence of phases, with the run's state (its
phase, its stop signals, its holds, its destination) in one object that
the driver owns and passes down (state.py); the job, its names journaled
through one seam (job.py, names.py), the shares and their stages, a
resume's mends, the fold of stages, the durable finish and the journal's
settling."""
