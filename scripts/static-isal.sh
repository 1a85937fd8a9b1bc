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

. "$(dirname "$0")/debian-source.sh"
cached_build static-isal.sh isal libisal-dev "--enable-static --disable-shared --with-pic"
echo "static-isal.sh: building ISA-L $upstream statically into $prefix, once for this machine" >&2
unpack_source libisal autoconf automake libtool nasm make
cd src
{ ./autogen.sh && ./configure --prefix="$prefix" --enable-static --disable-shared --with-pic &&
    make -j"$(nproc)" && make install; } >build.log 2>&1 || { tail -30 build.log >&2; exit 1; }
touch "$prefix/.complete"
echo "$prefix"
