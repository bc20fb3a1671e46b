#!/usr/bin/env bash
# Unpacks Debian's 32-bit wine (wine32 and libwine, i386) into a folder of
# its own, for the 32-bit Windows build's tests (the win32 preset). Safe to
# run again: a root that holds the packages named below is kept as it is.
#
# As with the i386 host (scripts/i386_root.sh), nothing is installed on
# the machine and no foreign architecture is added
# (scripts/private_apt.sh). The root's loader (usr/lib/wine/wine, a 32-bit
# program) needs only the machine's 32-bit C library (g++-multilib's
# libc6-i386); it finds its own DLLs beside it, talks to the machine's wine
# server (wine64's, which serves 32-bit clients too), loads a stand-in
# FreeType built here, and takes the one DLL it does not bring, zlib1.dll,
# from the machine's libz-mingw-w64 (wine64 needs it too). bin/wine and
# bin/wineserver in the root are the commands the build uses
# (cmake/toolchain-mingw-w64-i686.cmake).
#
# Usage: wine32_root.sh ROOT     (the folder, under the build folder)
set -euo pipefail
root=$(realpath -m "$1")
cd "$(dirname "$0")/.."

# The version of the machine's wine64, whose server the root's loader talks
# to: both sides of the server's protocol are of one build.
version=$(dpkg-query -W -f='${Version}' wine64)
[ -f /usr/i686-w64-mingw32/lib/zlib1.dll ] || { echo "wine32 root: libz-mingw-w64 is missing (scripts/setup.sh)" >&2; exit 1; }
# FreeType is a stand-in (platform/wine32/freetype_stand_in.c): wine goes
# without fonts, quietly.
PKGS="wine32=$version libwine=$version"
# The wrappers' text is part of what the stamp stands for.
WRAPPERS=7

stamp="$root/.marlstone-wine32-root"
WRAPPERS="$WRAPPERS $(sha256sum platform/wine32/freetype_stand_in.c | cut -c1-16)"
if [ -f "$stamp" ] && [ "$(head -n1 "$stamp")" = "$PKGS $WRAPPERS" ]; then
    echo "wine32 root: $root is ready"
    exit 0
fi

. scripts/private_apt.sh
work="$root.apt"
rm -rf "$root"
echo "wine32 root: reading the i386 package lists"
private_apt "$work" i386
# shellcheck disable=SC2086
private_apt_download $PKGS
private_apt_unpack "$root"
mkdir -p "$root/bin"
# user32.dll needs zlib1.dll, which libwine's install trigger copies from
# libz-mingw-w64 beside wine's own DLLs, marked as a builtin DLL (wine
# loads no other from there); done here as it does.
zlib=/usr/i686-w64-mingw32/lib/zlib1.dll
out="$root/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll"
{ head -c 64 "$zlib"; printf 'Wine builtin DLL'; head -c 16 /dev/zero; tail -c +97 "$zlib"; } > "$out"
mkdir -p "$root/stand-in"
gcc -m32 -shared -fPIC -O1 -o "$root/stand-in/libfreetype.so.6" platform/wine32/freetype_stand_in.c
cat > "$root/bin/wine" <<WRAPPER
#!/bin/sh
# The root's 32-bit wine loader, in a prefix of 32-bit Windows (wine would
# make a 64-bit one by default), with the root's stand-in FreeType.
export WINEARCH=win32
export LD_LIBRARY_PATH='$root/stand-in'
exec '$root/usr/lib/wine/wine' "\$@"
WRAPPER
cat > "$root/bin/wineserver" <<WRAPPER
#!/bin/sh
# The machine's wine server, which the root's loader talks to.
exec /usr/lib/wine/wineserver "\$@"
WRAPPER
chmod +x "$root/bin/wine" "$root/bin/wineserver"
{ echo "$PKGS $WRAPPERS"; (cd "$work/debs" && ls); } > "$stamp"
rm -rf "$work"
echo "wine32 root: unpacked into $root"
