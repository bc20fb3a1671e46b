#!/usr/bin/env bash
# Cross-builds the Windows x64 module (marlstone.pyd) and its Windows tests
# into build/win64, with Debian's mingw-w64 (cmake/toolchain-mingw-w64-x86_64.cmake).
# Extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build/win64 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "$@"
