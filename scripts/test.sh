#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Installs what is missing, builds with AddressSanitizer and UBSan, runs every test.
set -eu
cd "$(dirname "$0")/.."

sh scripts/deps.sh
build=${KIPLO_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIPLO_SANITIZE=ON
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j2
