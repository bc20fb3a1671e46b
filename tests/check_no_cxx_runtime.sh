#!/usr/bin/env bash
# The module must load no C++ runtime of its own: mapping and relocating
# libstdc++ and libgcc_s at import costs more than the rest of start-up
# beyond the host's, for the few pieces of them the module uses, which are
# linked in instead. Reads the libraries each module names (NEEDED for ELF,
# DLL Name for PE); a sanitizer's runtime is its own business.
# Usage: check_no_cxx_runtime.sh MODULE...
set -euo pipefail
status=0
for module in "$@"; do
    needed=$(objdump -p "$module" | sed -n -E 's/^[[:space:]]*(NEEDED|DLL Name:)[[:space:]]+//p')
    if [ -z "$needed" ]; then
        echo "$module: objdump lists no library it needs; cannot judge" >&2
        status=1
        continue
    fi
    runtime=$(grep -E '^lib(stdc\+\+|gcc_s)' <<<"$needed" || true)
    if [ -n "$runtime" ]; then
        echo "$module loads a C++ runtime:" >&2
        echo "$runtime" >&2
        status=1
    fi
done
exit $status
