#!/usr/bin/env bash
# Unpacks Debian's i386 build of the host (CPython 2.7, release and debug,
# with its headers and standard library, and Debian 11's pip) into a
# private folder, for the 32-bit run (scripts/build_i386.sh) and the i686
# wheel's trial (scripts/test_wheels_32bit.sh). Safe to run again: a root that holds
# the packages named below is kept as it is.
#
# Why not a multiarch install: libpython2.7:i386 and the rest are Multi-Arch:
# same, so apt must install them at the very versions of the machine's amd64
# packages they share with. When tried, the security suite's i386 libssl1.1
# was missing from the registry (404 although indexed), and the one i386
# version there is would have downgraded the machine's amd64 libssl1.1. The
# machine's packages are never downgraded or removed for this, nor is a
# foreign architecture added: apt runs with its own lists, cache and
# (empty) status here, downloads the packages, and dpkg -x unpacks them
# (scripts/private_apt.sh).
#
# Usage: i386_root.sh ROOT     (the folder, under the build folder)
set -euo pipefail
root=$(realpath -m "$1")

# The host and the libraries it and the modules the suite imports need
# beside the C library, which the machine's g++-multilib brings (lib32);
# and Debian 11's pip, which finds the wheels it runs on beside the host
# (in its prefix's share/python-wheels), for the i686 wheel's trial.
. "$(dirname "$0")/debian_pip.sh"
PKGS="libpython2.7-minimal libpython2.7-stdlib libpython2.7 libpython2.7-dev libpython2.7-dbg zlib1g libffi7 libexpat1 $PIP_WHL"

stamp="$root/.marlstone-i386-root"
if [ -f "$stamp" ] && [ "$(head -n1 "$stamp")" = "$PKGS" ]; then
    echo "i386 root: $root is ready"
    exit 0
fi

. "$(dirname "$0")/private_apt.sh"
work="$root.apt"
rm -rf "$root"
echo "i386 root: reading the i386 package lists"
private_apt "$work" i386
# A version the registry indexes may still be missing from it: then the
# next version it offers is taken.
fetch() {
    local pkg=$1 version
    if private_apt_download "$pkg" > /dev/null 2>&1; then
        return 0
    fi
    for version in $(apt-cache "${apt_opts[@]}" madison "$pkg" | awk -F'|' '{gsub(/ /, "", $2); print $2}'); do
        if private_apt_download "$pkg=$version" > /dev/null 2>&1; then
            echo "i386 root: $pkg: took $version, the candidate could not be fetched"
            return 0
        fi
    done
    echo "i386 root: $pkg:i386 could not be fetched" >&2
    return 1
}
for pkg in $PKGS; do fetch "$pkg"; done

private_apt_unpack "$root"
# Static archives are not used.
find "$root" -name '*.a' -delete
{ echo "$PKGS"; (cd "$work/debs" && ls); } > "$stamp"
rm -rf "$work"
echo "i386 root: unpacked into $root"
