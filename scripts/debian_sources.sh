# Debian source packages for the build, sourced by the setup scripts.
#
#   debian_source_entries      prints deb-src stanzas (deb822) with the same
#                              URIs, suites, components and keys as the
#                              machine's own Debian entries
#   fetch_debian_source [--apt APT] DIR NAME...
#                              unpacks each source package NAME into
#                              DIR/NAME-<version>/ with apt-get source, through
#                              a private apt configuration under APT (default
#                              DIR/apt): the system's /etc and its package
#                              lists stay as they are
#   debian_source_version APT NAME
#                              prints the version of NAME that
#                              fetch_debian_source --apt APT would unpack
# shellcheck shell=bash

debian_source_entries() {
    {
        # deb822 files: every stanza of Types: deb whose URIs are Debian's.
        for file in /etc/apt/sources.list.d/*.sources; do
            [ -e "$file" ] && cat "$file" && echo
        done
    } | awk 'BEGIN { RS = ""; FS = "\n" }
        {
            types = ""; uris = ""; suites = ""; components = ""; signed = ""
            for (i = 1; i <= NF; i++) {
                if ($i ~ /^Types:/) types = $i
                else if ($i ~ /^URIs:/) uris = $i
                else if ($i ~ /^Suites:/) suites = $i
                else if ($i ~ /^Components:/) components = $i
                else if ($i ~ /^Signed-By:/) signed = $i
            }
            if (types ~ /[[:space:]]deb([[:space:]]|$)/ && uris ~ /debian/) {
                print "Types: deb-src"; print uris; print suites; print components
                if (signed != "") print signed
                print ""
            }
        }'
    # one-line entries
    grep -hE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        grep debian | awk '{
            opts = ""; i = 2
            if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
            uri = $i; suite = $(i + 1); comps = ""
            for (j = i + 2; j <= NF; j++) comps = comps " " $j
            print "Types: deb-src"; print "URIs: " uri; print "Suites: " suite; print "Components:" comps; print ""
        }' || true
}

# apt-get with only the private deb-src entries and lists under $1.
_private_apt() {
    local dir=$1
    shift
    apt-get -o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts="$dir/sources.list.d" \
        -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" -o Debug::NoLocking=1 "$@"
}

# Readies the private configuration in $1 for source package $2: the
# entries as the machine's Debian entries give them today, and lists in
# which $2 is found (fetched again when either is not so).
_private_apt_ready() {
    local apt=$1 name=$2 entries
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
    : >"$apt/sources.list"
    entries=$(debian_source_entries)
    if [ -z "$entries" ]; then
        echo "no Debian entries in the apt sources: cannot fetch source packages" >&2
        return 1
    fi
    if [ "$(cat "$apt/sources.list.d/debian-src.sources" 2>/dev/null)" != "$entries" ] ||
        ! _private_apt "$apt" source --print-uris -qq "$name" >/dev/null 2>&1; then
        printf '%s\n' "$entries" >"$apt/sources.list.d/debian-src.sources"
        _private_apt "$apt" update -qq >/dev/null
    fi
}

debian_source_version() {
    local apt=$1 name=$2 version
    _private_apt_ready "$apt" "$name" || return 1
    version=$(_private_apt "$apt" source --print-uris -qq "$name" |
        awk '$2 ~ /\.dsc$/ { sub(/^[^_]*_/, "", $2); sub(/\.dsc$/, "", $2); print $2; exit }')
    [ -n "$version" ] || { echo "no source package $name" >&2; return 1; }
    printf '%s\n' "$version"
}

fetch_debian_source() {
    local apt=""
    if [ "$1" = --apt ]; then
        apt=$(mkdir -p "$2" && cd "$2" && pwd)
        shift 2
    fi
    local dest
    dest=$(mkdir -p "$1" && cd "$1" && pwd)
    shift
    apt=${apt:-$dest/apt}
    local name version
    for name in "$@"; do
        version=$(debian_source_version "$apt" "$name") || return 1
        [ -d "$dest/$name-$version" ] && continue
        rm -rf "$dest/$name.tmp" && mkdir -p "$dest/$name.tmp"
        (cd "$dest/$name.tmp" && _private_apt "$apt" source -qq "$name" >/dev/null 2>&1) ||
            { echo "apt-get source $name failed" >&2; return 1; }
        mv "$(find "$dest/$name.tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$dest/$name-$version"
        rm -rf "$dest/$name.tmp"
    done
}
