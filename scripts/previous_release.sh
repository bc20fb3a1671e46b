# The previous Debian release, which still has the host interpreter that the
# machine's release has dropped, and the one derivation of an apt source for
# it from the machine's own sources. Sourced by scripts/setup.sh (the
# interpreter's packages) and scripts/host_source.sh (its source package).
#
# Sets RELEASE (the machine's) and PREVIOUS_RELEASE; defines
#   previous_release_source TYPES
# which prints deb822 stanzas of the given Types (deb, deb-src) for the
# previous release's suites (its updates and security suites too), with the
# URIs, components and keys of the machine's own sources for RELEASE, so that
# the same registry is asked; it fails, saying so, where the machine has none.

RELEASE=bookworm
PREVIOUS_RELEASE=bullseye

# The machine's apt source that names RELEASE: the deb822 file first.
release_source_file() {
    local f
    for f in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
        if [ -f "$f" ] && grep -q "$RELEASE" "$f"; then
            echo "$f"
            return 0
        fi
    done
    echo "no $RELEASE apt source found to derive $PREVIOUS_RELEASE's from" \
         "(/etc/apt/sources.list.d/debian.sources, /etc/apt/sources.list)" >&2
    return 1
}

previous_release_source() {
    local types=$1 src
    src=$(release_source_file) || return 1
    if [ "${src##*.}" = "sources" ]; then
        # deb822: the stanzas kept, their types set and their suites renamed.
        sed -e '/^#/d' -e "s/^Types: .*/Types: $types/" -e "s/$RELEASE/$PREVIOUS_RELEASE/g" "$src"
    else
        # One-line format: each deb line becomes a stanza of its own.
        grep -E '^deb ' "$src" | sed -e "s/$RELEASE/$PREVIOUS_RELEASE/g" |
            while read -r _ uri suite comps; do
                printf 'Types: %s\nURIs: %s\nSuites: %s\nComponents: %s\n\n' "$types" "$uri" "$suite" "$comps"
            done
    fi
}
