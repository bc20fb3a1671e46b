#!/usr/bin/env bash
# Unpacks an older system than the machine's into a folder of its own:
# Debian 11 (bullseye) amd64's host interpreter with its C library (glibc
# 2.31, the last Debian release that ships Python 2.7), and Debian 11's pip
# 20.3.4 with the setuptools 44.1.1 and wheel 0.34.2 wheels beside it
# (python-pip-whl), which the wheels are built and installed with
# (scripts/wheels.sh, tests/packaging). Safe to run again: a root that
# holds the packages named below is kept as it is.
#
# The root's python2.7 is pointed at the root's own loader and libraries
# (patchelf: its interpreter, and an RPATH, which holds for every object
# of the process, the extension modules it loads included), so that it and
# every child it starts run on glibc 2.31, never on the machine's. Its
# home is the root's usr/, found from where the binary stands, so pip finds
# the wheels it runs on in usr/share/python-wheels there.
#
# The packages come from the bullseye source that scripts/setup.sh derives
# from the machine's own; apt runs with that source alone and with lists, a
# cache and an (empty) status of its own, downloads them, and dpkg -x
# unpacks them (scripts/private_apt.sh): nothing is installed on the machine.
#
# Usage: bullseye_root.sh ROOT     (the folder, under the build folder)
set -euo pipefail
root=$(realpath -m "$1")

. "$(dirname "$0")/debian_pip.sh"
# The host, its headers (for `pip install .`, which builds against the
# interpreter it runs under), what it and the modules pip and the suite
# import need (hashlib's OpenSSL, ctypes' libffi, uuid's libuuid, expat),
# and the C library itself.
PKGS="libc6 libgcc-s1 libcrypt1 zlib1g libexpat1 libffi7 libssl1.1 libuuid1 libbz2-1.0
      python2.7-minimal libpython2.7-minimal libpython2.7-stdlib python2.7 libpython2.7
      libpython2.7-dev python2.7-dev $PIP_WHL"
PKGS=$(echo $PKGS)

source_file=/etc/apt/sources.list.d/marlstone-bullseye.sources
stamp="$root/.marlstone-bullseye-root"
if [ -f "$stamp" ] && [ "$(head -n1 "$stamp")" = "$root $PKGS" ]; then
    echo "bullseye root: $root is ready"
    exit 0
fi
if [ ! -f "$source_file" ]; then
    echo "bullseye root: no $source_file (scripts/setup.sh derives it where it installs the host)" >&2
    exit 1
fi
command -v patchelf > /dev/null || { echo "bullseye root: patchelf is missing (scripts/setup.sh)" >&2; exit 1; }

. "$(dirname "$0")/private_apt.sh"
work="$root.apt"
rm -rf "$root"
mkdir -p "$root.sources"
cp "$source_file" "$root.sources/"
echo "bullseye root: reading bullseye's package lists"
private_apt "$work" amd64 "$root.sources"
# shellcheck disable=SC2086
private_apt_download $PKGS
private_apt_unpack "$root"
find "$root" -name '*.a' -delete

libs="$root/lib/x86_64-linux-gnu:$root/usr/lib/x86_64-linux-gnu"
loader=$(ls "$root"/lib/x86_64-linux-gnu/ld-2.*.so)
patchelf --set-interpreter "$loader" --force-rpath --set-rpath "$libs" "$root/usr/bin/python2.7"
# dpkg -x leaves the standard library without the compiled files that
# Debian's install makes; the root's host compiles them once, so that its
# children do not each compile what they import anew.
"$root/usr/bin/python2.7" -m compileall -q "$root/usr/lib/python2.7" > "$work/compile.log" 2>&1 \
    || { cat "$work/compile.log"; exit 1; }
version=$("$root/usr/bin/python2.7" -c 'import ctypes; f = ctypes.CDLL(None).gnu_get_libc_version; f.restype = ctypes.c_char_p; print(f())')
{ echo "$root $PKGS"; (cd "$work/debs" && ls); } > "$stamp"
rm -rf "$work" "$root.sources"
echo "bullseye root: unpacked into $root; its python2.7 runs on glibc $version"
