#!/usr/bin/env bash
# Builds the module and all its tests with -m32 against Debian's i386 host
# into build/i386: the i386 preset of CMakePresets.json
# (cmake/toolchain-linux-i386.cmake), the host unpacked first
# (scripts/i386_root.sh) into the folder the preset names as
# MARLSTONE_HOST_ROOT (build/i386-root). Extra arguments go to cmake's
# configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/i386_root.sh "$(/usr/bin/python3 scripts/preset.py i386 MARLSTONE_HOST_ROOT)"
bash scripts/build.sh i386 "$@"
