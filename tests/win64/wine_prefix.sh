#!/bin/sh
# Makes the wine prefix that the Windows tests run in ($WINEPREFIX, in the
# build folder), once: a prefix that is already there is kept.
# Usage: wine_prefix.sh WINE64
set -eu
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$1" wineboot --init
fi
# Wait for the wine server, so that no test starts while it sets up.
"$(dirname "$1")/wineserver" -w
