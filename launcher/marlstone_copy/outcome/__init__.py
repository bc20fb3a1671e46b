"""How a command ends, as one value (Outcome) that every kind of run gives
and that the command line renders once: as the lines the user reads
(cli/render.py) and as the --report document (formats/report.py).  With
it, what stopped a job (Stop) and the exit codes."""
