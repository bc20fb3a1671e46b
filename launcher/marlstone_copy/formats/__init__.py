"""Every on-disk name and format the launcher reads or writes: the
dataset's layout and the hidden names of runs, the rename list, the run
journal, the stage and its share report, the launcher's temporaries, the
split lists and the annotation's fields, the tie to the module's globals,
the --report document, and the words every message is made of.  No module
outside formats/ spells an on-disk name or reads a format."""
