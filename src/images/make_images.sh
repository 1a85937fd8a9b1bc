#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Rebuilds the warning dialog's PNGs beside this script from make_images.cpp.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -std=c++17 -O1 -fPIC "$here/make_images.cpp" -o "$work/make_images" \
    $(pkg-config --cflags --libs Qt6Gui)
"$work/make_images" "$here"
