#!/usr/bin/env bash
# The module's shared library must export its init entry point and nothing
# else: any other defined dynamic symbol could clash with the host's or with
# another extension's. Usage: check_exports.sh MODULE.so...
set -euo pipefail
status=0
for so in "$@"; do
    symbols=$(nm -D --defined-only "$so" | awk '{print $3}' | sort)
    if [ "$symbols" != "initmarlstone" ]; then
        echo "$so exports more or other than initmarlstone:" >&2
        echo "$symbols" >&2
        status=1
    fi
done
exit $status
