#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Power cuts, the long set: records a small upgrade and the recoveries that follow a cut in
# it, builds N states the disk may legally hold after a cut in the upgrade (and N/2 after a
# cut in each recovery) under the strict model (durable only what fsync or syncfs made
# durable, any subset of the rest, each file's data a cut prefix of its writes), recovers each
# and checks that the host is the old or the new version, whole, with nothing left over.
#
#   scripts/crash-states.sh [N] [--build DIR] [--seed S]
#
# Defaults: 1000 states, the build folder "build-test", seed 1. The test suite runs a short
# set of the same test. Runs in a private mount namespace (root only). Prints the figures;
# exits non-zero when any state was recovered wrong.
set -eu

states=1000
build=build-test
seed=1
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    [0-9]*) states=$1; shift ;;
    *) echo "usage: scripts/crash-states.sh [N] [--build DIR] [--seed S]" >&2; exit 2 ;;
    esac
done

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
test=$build/tests/installer/installer_CrashState_test
[ -x "$test" ] || { echo "crash-states.sh: build installer_CrashState_test in $build first" >&2; exit 2; }
KIPLO_CRASH_STATES=$states KIPLO_CRASH_RECOVERY_STATES=$(( (states + 1) / 2 )) \
    KIPLO_CRASH_SEED=$seed exec sh "$here/tests/support/private-ns.sh" "$here" "$build" -- "$test"
