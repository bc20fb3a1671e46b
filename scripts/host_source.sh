#!/usr/bin/env bash
# Fetches Debian's source package of the host interpreter, the version the
# machine has installed, into a folder of the checkout (build/host-source by
# default), for the Windows host that the win64 build makes from it
# (cmake/win64_host.cmake). Kept once fetched.
#
# The package comes from the same older release as the interpreter. Its
# source index is read through an apt configuration of this folder's own
# (a deb-src source derived from the machine's own sources by
# scripts/previous_release.sh, its lists and cache), so the machine's apt
# setup is neither read for it nor changed.
#
# Usage: host_source.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/host-source}
version=$(dpkg-query -W -f='${Version}' python2.7)
dsc="$dir/python2.7_${version#*:}.dsc"
if [ -f "$dsc" ]; then
    echo "host_source: $dsc is there"
    exit 0
fi
. scripts/previous_release.sh
apt_dir=$PWD/$dir/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
previous_release_source deb-src > "$apt_dir/sources.list.d/host-source.sources" \
    || { echo "host_source: cannot derive the source index" >&2; exit 1; }
apt_private=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
             -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
             -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
echo "host_source: fetching python2.7 $version's source package into $dir"
apt-get "${apt_private[@]}" update -q
(cd "$dir" && apt-get "${apt_private[@]}" source -q --download-only "python2.7=$version")
test -f "$dsc"
