#!/usr/bin/env bash
# Cross-builds the 32-bit Windows module (marlstone.pyd for python.org's
# x86 Python 2.7) and its Windows tests into build/win32 with Debian's
# i686 mingw-w64: the win32 preset of CMakePresets.json
# (cmake/toolchain-mingw-w64-i686.cmake). The 32-bit wine it runs them
# under is unpacked first (scripts/wine32_root.sh) into the folder the
# preset names as MARLSTONE_WINE32_ROOT (build/wine32-root). Where this
# kernel runs no 32-bit program (scripts/runs_32bit.sh), the Windows host
# and the tests that run under wine are left out, saying why: the module
# and the checks that read it are built all the same. Extra arguments go
# to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
if reason=$(bash scripts/runs_32bit.sh); then
    bash scripts/wine32_root.sh "$(/usr/bin/python3 scripts/preset.py win32 MARLSTONE_WINE32_ROOT)"
    bash scripts/build.sh win32 -DMARLSTONE_WINDOWS_HOST=ON "$@"
else
    echo "build_win32: without the Windows host and its tests under wine: $reason"
    bash scripts/build.sh win32 -DMARLSTONE_WINDOWS_HOST=OFF "$@"
fi
