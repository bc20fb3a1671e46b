#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs what is missing,
# builds, and runs every test under both host interpreters.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
