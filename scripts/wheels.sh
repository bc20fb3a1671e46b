#!/usr/bin/env bash
# Builds the wheels into build/wheels, from a fresh machine: installs what is
# missing, builds the Linux and the Windows module with CMake (build/ and
# build/win64, as the test command does), unpacks Debian 11's host and
# packaging tools (scripts/bullseye_root.sh), then packs each build's module
# and launcher package with setuptools and wheel under the interpreter it is
# for (packaging/make_wheels.py):
#   build/wheels/marlstone-VERSION-cp27-cp27mu-manylinux2014_x86_64.whl
#   build/wheels/marlstone-VERSION-cp27-cp27m-win_amd64.whl
# The Linux wheel is made only while its module keeps to that tag
# (packaging/manylinux.py). docs/packaging.md tells the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --platforms
bash scripts/build.sh
bash scripts/build_win64.sh
bash scripts/bullseye_root.sh build/bullseye-root
/usr/bin/python3 packaging/make_wheels.py
