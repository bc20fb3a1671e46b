#!/usr/bin/env bash
# Configures and builds everything into build/ (both host variants of the
# module, the libraries and the tests). Extra arguments go to cmake's
# configure step. Under CI, warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
if [ -n "${CI:-}" ]; then werror=ON; fi
cmake -S . -B build -DMARLSTONE_WERROR="$werror" "$@" > build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
rm -f build.configure.log
cmake --build build -j"$(nproc)"
