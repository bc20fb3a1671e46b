#!/usr/bin/env bash
# Configures and builds one build folder: build/ by default (the linux
# preset of CMakePresets.json), with both host variants of the module, the
# libraries and the tests.
#
# Usage: build.sh [PRESET | FOLDER] [CMAKE_OPTION...]
#   PRESET  a configure preset: linux (build/), win64 (build/win64), i386
#           (build/i386), asan (build-asan/); scripts/build_win64.sh and
#           scripts/build_i386.sh first make what those two need
#   FOLDER  any other folder, configured as the linux preset is
#   the options go to cmake's configure step after the preset's
#   (-DMARLSTONE_SANITIZE=ON, ...). Every preset makes warnings errors, as
#   in CI. The configure's output is shown only when it fails
#   (scripts/configure.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(bash scripts/configure.sh "$@")
cmake --build "$dir" -j"$(nproc)"
