# The one way the project's roots get Debian packages without installing
# them (scripts/i386_root.sh, scripts/bullseye_root.sh,
# scripts/wine32_root.sh): apt with lists, a cache and an (empty) status of
# its own in a work folder, for one architecture, downloading into
# WORK/debs, which dpkg -x then unpacks. The machine's apt setup is read
# for its sources alone, or not at all when a folder of sources is given.
# Sourced; defines
#   private_apt WORK ARCH [SOURCE_PARTS]
#     makes WORK afresh, sets the array apt_opts for apt-get and apt-cache
#     run so, and reads the package lists (their log shown on failure);
#     with SOURCE_PARTS (a folder of .sources files) only those sources
#   private_apt_download PKG...
#     downloads the packages (name or name=version) into WORK/debs
#   private_apt_unpack ROOT
#     unpacks every downloaded package into ROOT

private_apt() {
    private_apt_work=$1
    local arch=$2 parts=${3:-}
    rm -rf "$private_apt_work"
    mkdir -p "$private_apt_work/lists/partial" "$private_apt_work/cache/archives/partial" "$private_apt_work/debs"
    : > "$private_apt_work/status"
    apt_opts=(-q -o "Dir::State::Lists=$private_apt_work/lists" -o "Dir::State::status=$private_apt_work/status"
              -o "Dir::Cache=$private_apt_work/cache" -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
              -o APT::Sandbox::User="$(id -un)")
    if [ -n "$parts" ]; then
        apt_opts+=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$parts")
    fi
    apt-get "${apt_opts[@]}" update > "$private_apt_work/update.log" 2>&1 \
        || { cat "$private_apt_work/update.log"; return 1; }
}

private_apt_download() {
    (cd "$private_apt_work/debs" && apt-get "${apt_opts[@]}" download "$@" > "$private_apt_work/download.log" 2>&1) \
        || { cat "$private_apt_work/download.log"; return 1; }
}

private_apt_unpack() {
    local deb
    mkdir -p "$1"
    for deb in "$private_apt_work"/debs/*.deb; do
        dpkg -x "$deb" "$1"
    done
}
