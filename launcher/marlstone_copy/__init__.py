"""marlstone-copy: runs the marlstone copy-rename job from a command line.

It checks the source and the destination before anything is made, refuses
to overwrite a rename list that holds an earlier run's records, runs the
job by importing the module, and reports a failure in one line.  Its entry
point is marlstone_copy.cli.entry.main; `python2.7 -m marlstone_copy` runs it.
Its packages, each importing only those below it: cli, run, verify,
check, passes, outcome, formats, host.
"""
