#!/usr/bin/env bash
# Builds a narrow host into a folder of its own: Debian's source of the host
# interpreter (the package scripts/setup.sh --platforms fetches into
# build/host-source, Debian's patches applied) configured with
# --enable-unicode=ucs2, the default of the interpreter's own configure and
# of pyenv, whose wheels' ABI tag is cp27m. Beside it, Debian 11's pip with
# the wheels it runs on, from the Debian 11 root (scripts/bullseye_root.sh,
# which comes first), where that pip finds them: in the host's prefix,
# share/python-wheels. Nothing is installed on the machine. Safe to run
# again: a root built from the same source package is kept as it is.
#
# Usage: narrow_host.sh ROOT     (the folder, under the build folder)
set -euo pipefail
root=$(realpath -m "$1")
cd "$(dirname "$0")/.."
dsc=$(ls build/host-source/python2.7_*.dsc)
wheels=build/bullseye-root/usr/share/python-wheels
[ -d "$wheels" ] || { echo "narrow host: no $wheels (scripts/bullseye_root.sh)" >&2; exit 1; }
stamp="$root/.marlstone-narrow-host"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(basename "$dsc") ucs2" ]; then
    echo "narrow host: $root is ready"
    exit 0
fi
rm -rf "$root"
mkdir -p "$root"
dpkg-source -x "$dsc" "$root/src" > "$root/unpack.log" 2>&1 || { cat "$root/unpack.log"; exit 1; }
echo "narrow host: building $(basename "$dsc") with --enable-unicode=ucs2 into $root"
(
    cd "$root/src"
    ./configure --prefix="$root/usr" --enable-unicode=ucs2 --without-ensurepip > "$root/configure.log" 2>&1 \
        || { cat "$root/configure.log"; exit 1; }
    make -j"$(nproc)" > "$root/make.log" 2>&1 || { tail -n 40 "$root/make.log"; exit 1; }
    make install > "$root/install.log" 2>&1 || { tail -n 40 "$root/install.log"; exit 1; }
)
# dpkg-source leaves the upstream tarball beside the tree it unpacked.
rm -rf "$root/src" "$root"/*.orig.tar.*
mkdir -p "$root/usr/share"
cp -r "$wheels" "$root/usr/share/python-wheels"
"$root/usr/bin/python2.7" -c 'import sys; assert sys.maxunicode == 0xffff, sys.maxunicode'
echo "$(basename "$dsc") ucs2" > "$stamp"
echo "narrow host: $root/usr/bin/python2.7 stores unicode in 2 bytes (sys.maxunicode 0xffff)"
