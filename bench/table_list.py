"""The benchmark's tables, in the order they are printed. Each is a module
of its own that answers:

- NAME: its name for --tables;
- add_arguments(parser), optional: its own options;
- cells(args): the datasets it needs timed, each a dict of storage (a
  name of storages.STORAGES), pairs, kind (datasets.KINDS), names (the
  commands of commands.py) and runs; cells of several tables on one
  dataset are timed together, taking turns;
- measure(args, context), optional: what it measures besides the timed
  runs, once they are done;
- render(results, args, context): its text (a table), or None.

A new row is a cell of a table; a new table is a module and a line here.
"""
import table_launcher
import table_million
import table_module
import table_processes
import shards_on_sshfs

TABLES = (table_module, table_processes, table_launcher, table_million, shards_on_sshfs)
DEFAULT = ("module", "processes", "launcher", "million")
