#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs what is missing,
# builds, and runs every test under both host interpreters (build/); then
# the Windows x64 module, cross-built with mingw-w64, with the Windows host
# built from its sources, and its checks under wine64 (build/win64); then
# both wheels, tried as pip users do, and the end-to-end suite under Debian
# 11's host and glibc 2.31 (scripts/test_wheels.sh); then
# the whole suite once more at a 32-bit host integer, with the module and
# its tests built -m32 against Debian's i386 host (build/i386); then the
# 32-bit Windows module under its host (build/win32), the 32-bit wheels and
# a narrow host (scripts/test_win32.sh, test_wheels_32bit.sh,
# test_narrow.sh); then builds
# again with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/,
# MARLSTONE_SANITIZE=ON) and runs the tests there too, where any sanitizer
# report fails the run. Each pass is a preset of CMakePresets.json (linux,
# win64, i386, asan), built by its script and tested by ctest --preset.
# Every pass always runs; any failing fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --platforms
bash scripts/build.sh
status=0
ctest --preset linux -j"$(nproc)" || status=1

bash scripts/build_win64.sh
ctest --preset win64 -j"$(nproc)" || status=1

# Both wheels, installed and run as pip users do, and the Linux module under
# Debian 11's host and glibc 2.31 (scripts/test_wheels.sh).
bash scripts/test_wheels.sh || status=1

bash scripts/build_i386.sh
ctest --preset i386 -j"$(nproc)" || status=1

# The 32-bit Windows build under its host (win32 preset), the i686 and
# win32 wheels under their hosts, and the Linux wheel and the module under
# a narrow host (each skips what its kernel cannot run, saying why).
bash scripts/test_win32.sh || status=1
bash scripts/test_wheels_32bit.sh || status=1
bash scripts/test_narrow.sh || status=1

bash scripts/build.sh asan
ctest --preset asan -j"$(nproc)" || status=1
exit "$status"
