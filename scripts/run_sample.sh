#!/usr/bin/env bash
# Runs the job on the sample dataset shipped in sample/, into a fresh out/sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
rm -rf out/sample
mkdir -p out
# An optional argument is the prefix of the new names. The launcher staged
# beside the built module checks the sample first, then runs the job.
PYTHONPATH="$PWD/build/py/release" /usr/bin/python2.7 -m marlstone_copy sample out/sample ${1+--prefix "$1"}
echo
echo "== out/sample"
find out/sample -type f | sort
echo
echo "== out/sample/${1:-}rename.txt"
cat "out/sample/${1:-}rename.txt"
