#!/usr/bin/env bash
# Installs what building and testing marlstone needs on a fresh Debian 12
# machine, skipping whatever is already there. Safe to run again. A package
# of the machine is never removed or downgraded for it: apt stops instead.
#
# Usage: setup.sh [--platforms]
#   --platforms  also what the other platforms' builds need (the test
#                command's Windows checks and 32-bit run): mingw-w64 with the
#                win32 thread model and its binutils, wine64, and the
#                compiler's 32-bit multilib. The i386 host itself is not
#                installed: scripts/i386_root.sh unpacks it into the build
#                folder. Also Debian's source package of the host, from
#                which the win64 build makes the Windows host
#                (scripts/host_source.sh, into build/host-source).
#
# The host interpreter (CPython 2.7, release and debug builds) is gone from
# this Debian release; the previous release of the same registry still has
# it. Its apt source is derived from the machine's own configured sources
# (scripts/previous_release.sh) and pinned low, so only what bookworm lacks
# is ever taken from it.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PY_PKGS="python2.7 python2.7-dev python2.7-dbg"
TOOL_PKGS="cmake g++ make libgtest-dev libgmock-dev googletest python3-pytest python3-pytest-xdist imagemagick"
# Each end-to-end case ends at its time limit, naming where it waited.
TOOL_PKGS="$TOOL_PKGS python3-pytest-timeout"
# libasan/libubsan for the sanitizer build.
TOOL_PKGS="$TOOL_PKGS libasan8 libubsan1"
# valgrind counts instructions for the cost guard and the benchmark, which
# reads peak memory with /usr/bin/time and plots with gnuplot.
TOOL_PKGS="$TOOL_PKGS valgrind time gnuplot-nox"
# strace counts the system calls per pair of bench/syscalls.py.
TOOL_PKGS="$TOOL_PKGS strace"
# The launcher's check is tried on FAT (through FUSE: the kernel may have
# no vfat) by the tests.
TOOL_PKGS="$TOOL_PKGS dosfstools fusefat"
# patchelf points Debian 11's host, unpacked for the wheels and their tests,
# at its own loader and C library (scripts/bullseye_root.sh).
TOOL_PKGS="$TOOL_PKGS patchelf"
# GNU parallel runs shards of one copy at once, as many machines would.
TOOL_PKGS="$TOOL_PKGS parallel"
# The shared-file-system test bed (tests/e2e/support/ssh_nodes.py): nodes in
# network namespaces of their own (iproute2), each an sshd of the test's own
# (openssh-server) reached through socat, and an sshfs client of one export.
TOOL_PKGS="$TOOL_PKGS iproute2 openssh-server openssh-client socat sshfs"
# The power cuts: the suite's snapshots of an ext4 image (fsfreeze,
# losetup, e2fsck), and the survey's of xfs and btrfs images besides.
TOOL_PKGS="$TOOL_PKGS util-linux mount e2fsprogs xfsprogs btrfs-progs"

PLATFORM_PKGS=""
if [ "${1:-}" = "--platforms" ]; then
    # dpkg-dev and patch unpack and patch the host's sources.
    PLATFORM_PKGS="g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 wine64 g++-multilib dpkg-dev patch"
    # The 32-bit Windows build: i686 mingw-w64, and the zlib1.dll that the
    # 32-bit wine of scripts/wine32_root.sh takes from the machine.
    PLATFORM_PKGS="$PLATFORM_PKGS g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 libz-mingw-w64"
    # The narrow host built from the host's sources (scripts/narrow_host.sh):
    # zlib, which pip reads wheels with, and libffi for ctypes.
    PLATFORM_PKGS="$PLATFORM_PKGS zlib1g-dev libffi-dev"
elif [ -n "${1:-}" ]; then
    echo "usage: setup.sh [--platforms]" >&2
    exit 2
fi

# The host's sources, once the host is installed (its version names them).
host_source() {
    if [ -n "$PLATFORM_PKGS" ]; then
        bash "$(dirname "$0")/host_source.sh"
    fi
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=""
py_missing=""
for p in $PY_PKGS $TOOL_PKGS $PLATFORM_PKGS; do
    installed "$p" && continue
    missing="$missing $p"
    case " $PY_PKGS " in *" $p "*) py_missing=1 ;; esac
done
if [ -z "$missing" ]; then
    echo "setup: everything is installed"
    host_source
    exit 0
fi
echo "setup: installing$missing"

export DEBIAN_FRONTEND=noninteractive

# Only the interpreter comes from the older release: its source and pin are
# written where the interpreter is missing, and never touched otherwise.
. "$(dirname "$0")/previous_release.sh"
derived=/etc/apt/sources.list.d/marlstone-$PREVIOUS_RELEASE.sources
pin=/etc/apt/preferences.d/marlstone-$PREVIOUS_RELEASE.pref
if [ -n "$py_missing" ] && [ ! -f "$derived" ]; then
    tmp=$(mktemp)
    if ! previous_release_source deb > "$tmp"; then
        rm -f "$tmp"
        echo "setup: cannot add an apt source for $PREVIOUS_RELEASE" >&2
        exit 1
    fi
    $SUDO install -m 0644 "$tmp" "$derived"
    rm -f "$tmp"
fi

# Every suite of that release, its updates and security suites too, stays
# below the machine's release's default priority.
if [ -n "$py_missing" ]; then
    tmp=$(mktemp)
    for suite in "$PREVIOUS_RELEASE" "$PREVIOUS_RELEASE-updates" "$PREVIOUS_RELEASE-security"; do
        printf 'Package: *\nPin: release n=%s\nPin-Priority: 100\n\n' "$suite" >> "$tmp"
    done
    $SUDO install -m 0644 "$tmp" "$pin"
    rm -f "$tmp"
fi

$SUDO apt-get update -q

# No service that a package installs is started by it (openssh-server's
# sshd above all: the tests start sshd instances of their own): where the
# machine has no policy of its own, one that refuses every start stands
# while apt runs.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# marlstone setup: no service starts during its install\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 0755 "$policy"
    trap '$SUDO rm -f "$policy"' EXIT
fi
# sshfs needs fuse3, which Debian makes the successor of fuse 2: it provides
# "fuse" (fusefat's dependency) and replaces it. Where an earlier setup put
# fuse 2 in for fusefat (apt installed it as a dependency, automatically),
# fuse3 takes its place first, and only where apt would remove nothing
# else. A fuse 2 that the machine has of its own is never removed: sshfs is
# left out then, and the tests of a shared file system say why they skip.
case " $missing " in *" sshfs "*) swap_fuse=1 ;; *) swap_fuse="" ;; esac
if [ -n "$swap_fuse" ] && installed fuse && ! installed fuse3; then
    removed=$(apt-get install -s -q --no-install-recommends fuse3 | sed -n 's/^Remv \([^ ]*\) .*/\1/p')
    if [ "$removed" = "fuse" ] && apt-mark showauto fuse | grep -qx fuse; then
        $SUDO apt-get install -y -q --no-install-recommends fuse3
    else
        echo "setup: sshfs needs fuse3, which would remove the machine's own fuse 2${removed:+ (and: ${removed//$'\n'/ })}; sshfs is not installed, and the shared-file-system tests skip" >&2
        missing=" ${missing} "
        missing=${missing// sshfs / }
    fi
fi

# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends --no-remove $missing
host_source
echo "setup: done"
