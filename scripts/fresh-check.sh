#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Runs the test command the way a fresh machine does, again and again: a clean
# clone of the committed tree, a new build folder, no /Library, many tests at
# once. Fails on any failed run and on anything a run leaves on the machine
# (files in /tmp, a non-empty /Library, a mount).
# Usage (as root, best alone on the machine): scripts/fresh-check.sh [RUNS [JOBS...]]
#   default: 5 runs at ctest -j4, then 5 at -j2. The first run of each -j is
#   the README's test command in a clean clone; later ones run ctest again in
#   that tree. KIPLO_FRESH_REBUILD=1 clones and builds anew for every run.
#   KIPLO_FRESH_DIR: where the clones go (default /tmp, the hardest case: the
#   tests must keep a build tree below the /tmp they hide).
set -eu
cd "$(dirname "$0")/.."

runs=${1:-5}
[ $# -gt 0 ] && shift
jobs=${*:-4 2}
top=$PWD
[ "$(id -u)" -eq 0 ] || { echo "fresh-check.sh: run as root, as CI does" >&2; exit 1; }

work=$(mktemp -d "${KIPLO_FRESH_DIR:-/tmp}/kiplo-fresh.XXXXXX")
logs=$work/logs
mkdir -p "$logs"
echo "fresh-check: work in $work"

# What the tests could leave behind: the installer's and the library's fixed
# names in /tmp, entries in / and /Library, and mounts.
traces() {
    find /tmp -maxdepth 1 \( -name '__kplog.txt' -o -name 'qt_temp.*' -o -name 'kfrtemp.*' \
        -o -name 'kiplo-test.*' -o -name 'kiplo-tmp*' \) 2>/dev/null | sort
    ls -A / | grep -vx Library || true
    [ -d /Library ] && find /Library -mindepth 1 -maxdepth 2 2>/dev/null | sort
    awk '{print $5}' /proc/self/mountinfo | sort
}

# As a fresh machine has it: no /Library, unless it is a mount point or holds
# something, which is not ours to remove. Removing a folder that another
# mount namespace mounts over takes that mount away, so while tests of some
# other run use it, it stays (and this run says it is not as fresh).
forget_library() {
    [ -d /Library ] || return 0
    if mountpoint -q /Library || [ -n "$(ls -A /Library)" ]; then
        return 0
    fi
    if grep -qs ' /Library ' /proc/[0-9]*/mountinfo; then
        echo "fresh-check: /Library is in use by another test run; left in place"
        return 0
    fi
    rmdir /Library
}

passed=0
failed=0
summary=""
for j in $jobs; do
    ok=0
    i=1
    while [ "$i" -le "$runs" ]; do
        forget_library
        traces >"$logs/before"
        log="$logs/j$j-run$i.log"
        fresh=0
        [ "$i" -eq 1 ] || [ "${KIPLO_FRESH_REBUILD:-0}" = 1 ] && fresh=1
        start=$(date +%s)
        set +e
        if [ "$fresh" -eq 1 ]; then
            rm -rf "$work/clone"
            git clone -q "$top" "$work/clone" &&
                (cd "$work/clone" && KIPLO_TEST_JOBS=$j sh scripts/test.sh) >"$log" 2>&1
        else
            ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
                UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
                ctest --test-dir "$work/clone/build-test" --output-on-failure -j"$j" >"$log" 2>&1
        fi
        rc=$?
        set -e
        traces >"$logs/after"
        left=$(diff "$logs/before" "$logs/after" | grep '^>' || true)
        seconds=$(($(date +%s) - start))
        if [ "$rc" -eq 0 ] && [ -z "$left" ]; then
            ok=$((ok + 1))
            passed=$((passed + 1))
            echo "fresh-check: -j$j run $i passed in ${seconds}s ($(grep -E 'tests passed' "$log" | tail -n 1))"
        else
            failed=$((failed + 1))
            echo "fresh-check: -j$j run $i FAILED (exit $rc) in ${seconds}s; log: $log"
            grep -E '\*\*\*Failed|\*\*\*Timeout|Exception|tests passed' "$log" | tail -n 8 || true
            [ -n "$left" ] && printf 'left behind on the machine:\n%s\n' "$left"
        fi
        i=$((i + 1))
    done
    summary="$summary -j$j: $ok/$runs"
done

forget_library
echo "fresh-check: $passed passed, $failed failed ($summary )"
if [ "$failed" -eq 0 ]; then
    rm -rf "$work"
else
    echo "fresh-check: logs kept in $logs"
    exit 1
fi
