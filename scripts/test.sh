#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs what is missing,
# then one pass per build, each running what its host adds
# (docs/development.md, "The passes and what each runs"):
# - linux (build/): every check, the unit tests under the release and the
#   debug interpreter, the whole end-to-end suite at full stress under the
#   release one, the reference counts and failure paths under the debug one;
# - win64 (build/win64): the Windows x64 module, cross-built with
#   mingw-w64, its checks, and the Windows host built from its sources
#   running its own end-to-end files under wine64;
# - the wheels and the sdist, tried as pip users do, and the job and the
#   launcher under Debian 11's host and glibc 2.31 (scripts/test_wheels.sh);
# - i386 (build/i386): the module and its unit tests at a 32-bit host
#   integer, and the files that integer can break;
# - the 32-bit Windows module under its host (build/win32), the 32-bit
#   wheels, and the Linux wheel and the module under a narrow host
#   (scripts/test_win32.sh, test_wheels_32bit.sh, test_narrow.sh);
# - asan (build-asan/): the sanitizers' build, every file that runs the
#   module at a small stress, where any sanitizer report fails the run.
# A 32-bit pass is skipped, with its reason in one line, where the kernel
# runs no 32-bit program (scripts/runs_32bit.sh). Each pass is a preset of
# CMakePresets.json, built by its script and tested by ctest --preset,
# every entry with its time limit. Every pass runs whatever the ones before
# it gave; any failing fails the command.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --platforms
status=0
# Each pass says when it begins, in seconds from the command's start.
pass() {
    echo "test: $1 pass, at ${SECONDS} s" >&2
}

pass linux
bash scripts/build.sh
ctest --preset linux -j"$(nproc)" || status=1

pass win64
bash scripts/build_win64.sh
ctest --preset win64 -j"$(nproc)" || status=1

pass wheels
bash scripts/test_wheels.sh || status=1

if reason=$(bash scripts/runs_32bit.sh); then
    pass i386
    bash scripts/build_i386.sh
    ctest --preset i386 -j"$(nproc)" || status=1
else
    echo "test: i386 pass skipped: $reason" >&2
fi

# Each skips what its kernel cannot run, saying why.
pass win32
bash scripts/test_win32.sh || status=1
pass "32-bit wheels"
bash scripts/test_wheels_32bit.sh || status=1
pass "narrow host"
bash scripts/test_narrow.sh || status=1

pass asan
bash scripts/build.sh asan
ctest --preset asan -j"$(nproc)" || status=1
echo "test: done at ${SECONDS} s, exit $status" >&2
exit "$status"
