#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Builds, once per machine, the static ISA-L that the self-contained installer links (Debian
# ships only the shared one): the system's own version, from Debian's libisal source package,
# into a cache outside any checkout keyed by the version. Prints the prefix; its lib/ holds
# libisal.a. ISA-L decodes the usual streams about twice as fast as zlib: the self-contained
# installer with zlib alone unpacked the mixed tree 75% slower.
#
#   scripts/static-isal.sh
#
# KIPLO_QT_CACHE sets the cache folder (default /var/cache/kiplo). Root only: it installs the
# build's needs with apt-get and adds a source entry when the machine has none.
set -eu

cache=${KIPLO_QT_CACHE:-/var/cache/kiplo}
version=$(dpkg-query -W -f='${Version}' libisal-dev 2>/dev/null || true)
[ -n "$version" ] || { echo "static-isal.sh: libisal-dev is not installed (scripts/deps.sh)" >&2; exit 2; }
upstream=${version%%-*}
key=$(printf '%s\n%s\n' "$version" "--enable-static --disable-shared --with-pic" | sha256sum | cut -c1-12)
prefix=$cache/isal-$upstream-$key
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
[ "$(id -u)" -eq 0 ] || { echo "static-isal.sh: the static ISA-L is not built yet; run this as root" >&2; exit 1; }

if ! apt-get source --print-uris "libisal=$version" >/dev/null 2>&1; then
    sources=/etc/apt/sources.list.d/kiplo-deb-src.sources
    sed -n 's/^Types: deb$/Types: deb-src/p; /^URIs:/p; /^Suites:/p; /^Components:/p; /^Signed-By:/p; /^$/p' \
        /etc/apt/sources.list.d/debian.sources >"$sources"
    apt-get update -qq >&2
fi
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends dpkg-dev autoconf automake libtool nasm make >/dev/null

echo "static-isal.sh: building ISA-L $upstream statically into $prefix, once for this machine" >&2
work=$cache/build-isal-$upstream-$key
rm -rf "$work"
mkdir -p "$work"
trap 'cd / && rm -rf "$work"' EXIT
cd "$work"
apt-get source -qq --download-only "libisal=$version" >/dev/null
dpkg-source -x libisal_*.dsc src >/dev/null
cd src
{ ./autogen.sh && ./configure --prefix="$prefix" --enable-static --disable-shared --with-pic &&
    make -j"$(nproc)" && make install; } >build.log 2>&1 || { tail -30 build.log >&2; exit 1; }
touch "$prefix/.complete"
echo "$prefix"
