#!/usr/bin/env bash
# Builds the module and all its tests with -m32 against Debian's i386 host
# into build/i386 (cmake/toolchain-linux-i386.cmake), the host unpacked
# into build/i386-root first (scripts/i386_root.sh). Extra arguments go to
# cmake's configure step. Optimized as the Linux build is, without its
# debug information, which would only slow the build.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
bash scripts/i386_root.sh build/i386-root
bash scripts/build.sh build/i386 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-linux-i386.cmake" \
    -DMARLSTONE_HOST_ROOT="$PWD/build/i386-root" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "$@"
