#!/usr/bin/env bash
# Cross-builds the Windows x64 module (marlstone.pyd) and its Windows tests
# into build/win64 with Debian's mingw-w64: the win64 preset of
# CMakePresets.json (cmake/toolchain-mingw-w64-x86_64.cmake), whose Windows
# host is built from the sources that scripts/setup.sh --platforms fetches.
# Extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh win64 "$@"
