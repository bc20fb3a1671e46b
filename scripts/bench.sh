#!/usr/bin/env bash
# The benchmark, from a fresh machine: installs what is missing, builds,
# then runs bench/run_bench.py: the module against the plain scripts, the
# floor and cp -r; the launcher with 1 to 8 processes, and as users type
# it, against the plain script, cp -a and cp -a with a sync; in memory, on
# the disk under build/ and on an ext4 image of its own; a million pairs
# with --million. Prints the Markdown tables; results.md, results.json and
# the plots go to build/bench/. Not a test: nothing here passes or fails on
# a time. Arguments go to bench/run_bench.py (--quick, --tables launcher,
# --sizes 1000,10000 --runs 3, --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
/usr/bin/python3 bench/run_bench.py "$@"
