#!/usr/bin/env bash
# Cross-builds the Windows x64 module (marlstone.pyd) and its Windows tests
# into build/win64, with Debian's mingw-w64 (cmake/toolchain-mingw-w64-x86_64.cmake).
# Extra arguments go to cmake's configure step. Warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-w64-x86_64.cmake" \
    -DMARLSTONE_WERROR=ON \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "$@" > build/win64.configure.log 2>&1 || { cat build/win64.configure.log; exit 1; }
rm -f build/win64.configure.log
cmake --build build/win64 -j"$(nproc)"
