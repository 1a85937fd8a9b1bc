#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Builds, once per machine, the Qt the self-contained installer links statically: Qt Core and
# Xml of the system's own version, from Debian's qt6-base source package, without GUI, ICU,
# glib or D-Bus, with Qt's bundled PCRE and the system's zlib. The result stays in a cache
# outside any checkout, keyed by the version and the options, so a machine pays for it once:
#
#   scripts/static-qt.sh          # prints the prefix to give CMake (CMAKE_PREFIX_PATH)
#
# KIPLO_QT_CACHE sets the cache folder (default /var/cache/kiplo). Root only: it installs the
# build's needs with apt-get and adds a source entry when the machine has none. About 20
# minutes on two cores; the prefix is about 60 MB. A program linked against it with a static
# C++ runtime needs only the C library and zlib (3.6 MB stripped for a small Core and Xml
# program). scripts/static-installer.sh builds the self-contained installer against it.
set -eu

. "$(dirname "$0")/debian-source.sh"
options="-static -release -no-gui -no-widgets -no-dbus -no-icu -no-glib -no-opengl -qt-pcre
-system-zlib -qt-doubleconversion -qt-libb2 -no-zstd -no-feature-sql -no-feature-network
-no-feature-testlib -no-feature-printsupport -no-feature-concurrent
-nomake examples -nomake tests"
cached_build static-qt.sh qt qt6-base-dev "$options"
echo "static-qt.sh: building Qt $upstream statically into $prefix, once for this machine (about 20 minutes)" >&2
unpack_source qt6-base cmake ninja-build perl python3 zlib1g-dev
mkdir build
cd build
# shellcheck disable=SC2086
../src/configure -prefix "$prefix" $options >configure.log 2>&1 ||
    { tail -30 configure.log >&2; exit 1; }
cmake --build . --parallel >build.log 2>&1 || { tail -30 build.log >&2; exit 1; }
cmake --install . >install.log 2>&1 || { tail -30 install.log >&2; exit 1; }
touch "$prefix/.complete"
echo "$prefix"
