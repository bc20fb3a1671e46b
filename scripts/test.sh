#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs what is missing,
# builds, and runs every test under both host interpreters; then builds
# again with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/,
# MARLSTONE_SANITIZE=ON) and runs the tests there too, where any sanitizer
# report fails the run. Both passes always run; either failing fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" || status=1

cmake -S . -B build-asan -DMARLSTONE_WERROR=ON -DMARLSTONE_SANITIZE=ON > build-asan.configure.log 2>&1 \
    || { cat build-asan.configure.log; exit 1; }
rm -f build-asan.configure.log
cmake --build build-asan -j"$(nproc)"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" || status=1
exit "$status"
