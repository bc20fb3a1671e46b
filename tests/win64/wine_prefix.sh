#!/bin/sh
# Makes the wine prefix that the Windows tests run in ($WINEPREFIX, in the
# build folder), once: a prefix that is already there is kept.
# Usage: wine_prefix.sh WINE64
set -eu
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$1" wineboot --init
    # Wait for the wine server, so that nothing starts while it sets up.
    # Only then: a server kept running (the host command keeps it a while
    # after each child) would be waited for to its end.
    "$(dirname "$1")/wineserver" -w
fi
# The server and the prefix's services are started here, with none of a
# test's files: started by a test's own wine process, they would hold its
# output pipes open as long as the server lives (the host command starts
# them the same way where none runs).
if "$(dirname "$1")/wineserver" -p 30 </dev/null >/dev/null 2>&1; then
    "$1" wineboot </dev/null >/dev/null 2>&1 || true
fi
