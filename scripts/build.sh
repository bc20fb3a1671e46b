#!/usr/bin/env bash
# Configures and builds everything into build/ (both host variants of the
# module, the libraries and the tests). Extra arguments go to cmake's
# configure step. The project's own code builds warning-free, so warnings
# are errors here as in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DMARLSTONE_WERROR=ON "$@" > build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
rm -f build.configure.log
cmake --build build -j"$(nproc)"
