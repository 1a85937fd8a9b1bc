#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Installs what is missing, checks the formatting, builds with AddressSanitizer and UBSan,
# builds the self-contained installer (scripts/static-installer.sh), runs every test.
# As root: every test. As another user: the plain tests only (ctest -L plain);
# the others need root for their private mount namespace.
# KIPLO_TEST_JOBS sets how many tests run at once (default 2).
# Then a short fuzzing of every reader of outside input (scripts/fuzz.sh, in its own clang
# build); KIPLO_FUZZ_SECONDS sets the seconds a target (default 5, 0 skips it). A target
# that finds a fault fails the run.
set -eu
cd "$(dirname "$0")/.."

sh scripts/deps.sh
sh scripts/format-check.sh
build=${KIPLO_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIPLO_SANITIZE=ON
cmake --build "$build"
# The self-contained installer (wholly static, against a Qt built once per machine into
# /var/cache/kiplo: about 20 minutes the first time), for the empty-root test.
static_rc=0
sh scripts/static-installer.sh "$build" || static_rc=$?
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=${KIPLO_TEST_JOBS:-2}
# A failing test must not cut the run short (set -e would): the fuzzing still runs, and the
# last lines say what failed.
tests_rc=0
if [ "$(id -u)" -eq 0 ]; then
    ctest --test-dir "$build" --output-on-failure -j"$jobs" || tests_rc=$?
else
    echo "test.sh: not root: running the plain tests only; the namespace tests need root" >&2
    ctest --test-dir "$build" --output-on-failure -j"$jobs" -L plain || tests_rc=$?
fi
fuzz_rc=0
fuzz_seconds=${KIPLO_FUZZ_SECONDS:-5}
if [ "$fuzz_seconds" != 0 ]; then
    sh scripts/fuzz.sh "$fuzz_seconds" || fuzz_rc=$?
fi
if [ "$tests_rc" -ne 0 ]; then
    echo "test.sh: FAILED: ctest ended with exit code $tests_rc; the failed tests are listed" \
        "above, and $build/Testing/Temporary/LastTestsFailed.log names them" >&2
fi
if [ "$static_rc" -ne 0 ]; then
    echo "test.sh: FAILED: the self-contained installer could not be built (exit code" \
        "$static_rc, see above); the empty-root test was skipped" >&2
fi
if [ "$fuzz_rc" -ne 0 ]; then
    echo "test.sh: FAILED: the fuzzing round ended with exit code $fuzz_rc (see above)" >&2
fi
[ "$tests_rc" -eq 0 ] || exit "$tests_rc"
[ "$fuzz_rc" -eq 0 ] || exit "$fuzz_rc"
[ "$static_rc" -eq 0 ] || exit "$static_rc"
echo "test.sh: every test passed"
