"""`python2.7 -m marlstone_copy SRC DST`: the launcher's command line."""
import sys

from marlstone_copy.cli.entry import main

sys.exit(main())
