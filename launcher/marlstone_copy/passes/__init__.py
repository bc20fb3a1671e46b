"""The passes a run makes over its records after the job, as the options
ask: --update-annotations (annotations.py) and --carry-splits (splits.py)."""
