#!/usr/bin/env bash
# Configures and builds one build folder: build/ by default, with both host
# variants of the module, the libraries and the tests.
#
# Usage: build.sh [FOLDER] [CMAKE_OPTION...]
#   the options go to cmake's configure step (-DMARLSTONE_SANITIZE=ON, a
#   toolchain file, ...). The project's own code builds warning-free, so
#   warnings are errors here as in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    dir=$1
    shift
fi
mkdir -p "$(dirname "$dir")"
log="$dir.configure.log"
cmake -S . -B "$dir" -DMARLSTONE_WERROR=ON "$@" > "$log" 2>&1 || { cat "$log"; exit 1; }
rm -f "$log"
cmake --build "$dir" -j"$(nproc)"
