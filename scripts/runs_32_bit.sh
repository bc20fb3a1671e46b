#!/usr/bin/env bash
# Whether this machine's kernel runs 32-bit x86 programs: some kernels are
# built without that support, and every 32-bit pass (the i386 host, its
# build, which runs that host) fails there with "Exec format error".
# Exits 0 when a tiny -m32 program runs; else prints the reason in one line
# and exits 1. Needs the compiler's 32-bit multilib (scripts/setup.sh
# --platforms).
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' > "$work/probe.c"
if ! made=$(gcc -m32 -o "$work/probe" "$work/probe.c" 2>&1); then
    echo "no 32-bit program can be built here (gcc -m32: ${made%%$'\n'*})"
    exit 1
fi
if ! ran=$("$work/probe" 2>&1); then
    echo "this machine's kernel runs no 32-bit program (${ran:-exit $?})"
    exit 1
fi
exit 0
