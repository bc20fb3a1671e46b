#!/usr/bin/env bash
# The benchmark, from a fresh machine: installs what is missing, builds,
# then times the module against the plain scripts, the floor and cp -r on
# datasets of 1,000, 10,000 and 100,000 pairs, in memory-backed storage and
# on the disk under build/, counts instructions with callgrind, and, as
# root, times shards on sshfs (bench/shards_on_sshfs.py). Prints
# the Markdown tables; results.md, results.json and per_pair_time.png go to
# build/bench/. Not a test: nothing here passes or fails on a time.
# Arguments go to bench/run_bench.py (--sizes 1000,10000 --runs 3, --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
/usr/bin/python3 bench/run_bench.py "$@"
