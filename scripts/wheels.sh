#!/usr/bin/env bash
# Builds the wheels and the sdist into build/wheels, from a fresh machine:
# installs what is missing, builds the Linux x86_64 and i386 modules and the
# 64-bit and 32-bit Windows modules with CMake (build/, build/i386,
# build/win64, build/win32, as the test command does), unpacks Debian 11's
# host and packaging tools (scripts/bullseye_root.sh), then packs each
# build's module and launcher package with setuptools and wheel under an
# interpreter of its system (packaging/make_wheels.py):
#   build/wheels/marlstone-VERSION-cp27-cp27m.cp27mu-manylinux1_x86_64.manylinux2014_x86_64.whl
#   build/wheels/marlstone-VERSION-cp27-cp27m.cp27mu-manylinux1_i686.manylinux2014_i686.whl
#   build/wheels/marlstone-VERSION-cp27-cp27m-win_amd64.whl
#   build/wheels/marlstone-VERSION-cp27-cp27m-win32.whl
#   build/wheels/marlstone-VERSION.tar.gz
# A Linux wheel is made only while its module keeps to those tags
# (packaging/manylinux.py, packaging/unicode_width.py). docs/packaging.md
# tells the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --platforms
bash scripts/build.sh
bash scripts/build_win64.sh
bash scripts/build_win32.sh
# The i386 build's tests run its host even while it builds (its standard
# library is compiled by it): where this kernel runs no 32-bit program the
# module alone is built.
if reason=$(bash scripts/runs_32bit.sh); then
    bash scripts/build_i386.sh -DMARLSTONE_TESTS=ON
else
    echo "wheels: the i386 module without its tests: $reason"
    bash scripts/build_i386.sh -DMARLSTONE_TESTS=OFF -DMARLSTONE_DEBUG_VARIANT=OFF
fi
bash scripts/bullseye_root.sh build/bullseye-root
/usr/bin/python3 packaging/make_wheels.py
