#!/usr/bin/env bash
# Whether this machine's kernel runs 32-bit x86 programs, which the 32-bit
# trials need (the i386 host, the 32-bit Windows host under wine): a tiny
# -m32 program is built and run. Exit 0 where it runs; else exit 1 with the
# one-line reason on stdout (an "Exec format error" is a kernel without
# 32-bit support), for the trial to skip with.
#
# Usage: runs_32bit.sh
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! echo 'int main(void) { return 0; }' | gcc -m32 -x c -o "$work/probe" - 2> "$work/cc.log"; then
    echo "no 32-bit C compiler to probe the kernel with (gcc -m32: $(head -n1 "$work/cc.log"))"
    exit 1
fi
if ! said=$("$work/probe" 2>&1); then
    case "$said" in
        *"Exec format error"*) echo "this kernel does not run 32-bit x86 programs (Exec format error)" ;;
        *) echo "a 32-bit x86 program does not run here: ${said:-exit $?}" ;;
    esac
    exit 1
fi
exit 0
