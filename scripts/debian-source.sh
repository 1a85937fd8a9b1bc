# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Sourced by the scripts that build a library once per machine from Debian's own source
# package (static-qt.sh, static-isal.sh): the cache folder keyed by the version and the
# options, and the unpacked sources. KIPLO_QT_CACHE sets the cache folder (default
# /var/cache/kiplo).

# cached_build TOOL NAME DEV_PACKAGE OPTIONS: sets version, upstream and prefix
# (CACHE/NAME-UPSTREAM-KEY) from the installed DEV_PACKAGE; prints the prefix and exits when
# that build is finished already. Otherwise the build needs root, which it checks.
cached_build() {
    cache=${KIPLO_QT_CACHE:-/var/cache/kiplo}
    version=$(dpkg-query -W -f='${Version}' "$3" 2>/dev/null || true)
    [ -n "$version" ] || { echo "$1: $3 is not installed (scripts/deps.sh)" >&2; exit 2; }
    upstream=${version%%[+-]*}
    key=$(printf '%s\n%s\n' "$version" "$4" | sha256sum | cut -c1-12)
    prefix=$cache/$2-$upstream-$key
    if [ -f "$prefix/.complete" ]; then
        echo "$prefix"
        exit 0
    fi
    [ "$(id -u)" -eq 0 ] || { echo "$1: $2 is not built yet; run this as root" >&2; exit 1; }
}

# unpack_source SOURCE_PACKAGE BUILD_NEEDS...: installs the build's needs, adds a source entry
# when the machine has none, and unpacks the sources of the installed version into WORK/src,
# in a work folder that goes whatever happens (only a finished prefix stays); the shell is
# left in WORK.
unpack_source() {
    source_package=$1
    shift
    # apt-get source needs a deb-src entry; Debian's images carry only deb.
    if ! apt-get source --print-uris "$source_package=$version" >/dev/null 2>&1; then
        sed -n 's/^Types: deb$/Types: deb-src/p; /^URIs:/p; /^Suites:/p; /^Components:/p; /^Signed-By:/p; /^$/p' \
            /etc/apt/sources.list.d/debian.sources >/etc/apt/sources.list.d/kiplo-deb-src.sources
        apt-get update -qq >&2
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq --no-install-recommends dpkg-dev "$@" >/dev/null
    work=$cache/build-$source_package-$upstream-$key
    rm -rf "$work"
    mkdir -p "$work"
    trap 'cd / && rm -rf "$work"' EXIT
    cd "$work"
    apt-get source -qq --download-only "$source_package=$version" >/dev/null
    dpkg-source -x "${source_package}"_*.dsc src >/dev/null
}
