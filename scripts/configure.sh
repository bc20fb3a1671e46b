#!/usr/bin/env bash
# Configures one build folder from a preset of CMakePresets.json, quietly:
# cmake's output goes to FOLDER.configure.log beside the folder, which is
# shown (on stderr), and kept, only when the configure fails. Prints the
# folder it configured.
#
# Usage: configure.sh [PRESET | FOLDER] [CMAKE_OPTION...]
#   PRESET  a configure preset (linux, win64, i386, asan), into its own
#           folder; linux (build/) when none is given
#   FOLDER  any other folder, configured as the linux preset is
#   the options go to cmake after the preset's (-DMARLSTONE_SANITIZE=ON, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=linux
dir=""
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    if ! dir=$(/usr/bin/python3 scripts/preset.py "$1"); then
        dir=$(realpath -m "$1")
    else
        preset=$1
    fi
    shift
fi
[ -n "$dir" ] || dir=$(/usr/bin/python3 scripts/preset.py "$preset")
mkdir -p "$(dirname "$dir")"
log="$dir.configure.log"
cmake --preset "$preset" -B "$dir" "$@" > "$log" 2>&1 || { cat "$log" >&2; exit 1; }
rm -f "$log"
echo "$dir"
