#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Builds the self-contained installer: wholly static (no shared library, not even the C
# library's), against the Qt and ISA-L that scripts/static-qt.sh and scripts/static-isal.sh
# build once per machine, carrying the dialog's program that BUILD made. BUILD is a configured
# and built folder of this checkout; the installer lands in BUILD/static/src/kiplo, and its
# path is printed.
#
#   scripts/static-installer.sh BUILD
set -eu
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: scripts/static-installer.sh BUILD" >&2; exit 2; }
build=$(cd "$1" && pwd)
[ -x "$build/src/kiplo-warning" ] || { echo "static-installer.sh: build $build first (it makes kiplo-warning)" >&2; exit 2; }
qt=$(sh scripts/static-qt.sh)
isal=$(sh scripts/static-isal.sh)
launcher=""
if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086 # the launcher's options are words
cmake -S . -B "$build/static" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIPLO_INSTALLER_ONLY=ON \
    -DBUILD_TESTING=OFF -DKIPLO_BUILD_BENCH=OFF -DCMAKE_PREFIX_PATH="$qt" \
    -DKIPLO_WARNING_PROGRAM="$build/src/kiplo-warning" -DKIPLO_STATIC_ISAL="$isal/lib/libisal.a" $launcher >"$build/static-configure.log" 2>&1 ||
    { tail -30 "$build/static-configure.log" >&2; exit 1; }
# The C library warns that name services need its shared modules: the installer asks none.
cmake --build "$build/static" >"$build/static-build.log" 2>&1 ||
    { grep -v "statically linked applications requires" "$build/static-build.log" | tail -30 >&2; exit 1; }
echo "$build/static/src/kiplo"
