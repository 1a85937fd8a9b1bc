#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Installs what is missing, builds Kiplo and shows what it can do.
set -eu
cd "$(dirname "$0")/.."

sh scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build
echo "Built: build/src/kiplo (the installer)"
