#!/usr/bin/env bash
# The test command's pass of the 32-bit wheels (docs/packaging.md): the
# i686 Linux wheel installed, run and uninstalled by Debian 11's pip under
# Debian's i386 host, and the win32 wheel by the pip of the 32-bit Windows
# host under the 32-bit wine, each as the x86_64 and win_amd64 ones are
# (tests/packaging/test_wheels.py). The wheels are made by
# scripts/wheels.sh first where build/wheels lacks them; their tags,
# imports and exports are checked by scripts/test_wheels.sh. Where this
# kernel runs no 32-bit program (scripts/runs_32bit.sh) the trials are
# skipped, saying why in one line, and the pass does not fail.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
if ! reason=$(bash scripts/runs_32bit.sh); then
    echo "test_wheels_32bit: the i686 and win32 wheels' trials skipped: $reason"
    exit 0
fi
if ! ls build/wheels/marlstone-*-manylinux1_i686.*.whl build/wheels/marlstone-*-win32.whl > /dev/null 2>&1; then
    bash scripts/wheels.sh
fi
mkdir -p build/packaging-tmp
cd tests/packaging
/usr/bin/python3 -m pytest -q -p no:cacheprovider -n 2 --dist loadfile -rs \
    --basetemp="$repo/build/packaging-tmp/wheels-32bit" -k "i686 or win32" test_wheels.py
