"""marlstone-copy's command line: the options and their help, the
standard streams, the entry that turns the options into a plan and has it
carried out, and the one rendering of how it ended."""
