#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Runs every fuzz target in turn to a number of executions, one process at a time and at
# the lowest priority, and prints a table of what each did. Long: hours on two cores. Run
# by hand (not by CI) before the fuzzing can be called done.
#
#   scripts/fuzz-campaign.sh                       ten million executions a target
#   scripts/fuzz-campaign.sh 1000000               a million
#   scripts/fuzz-campaign.sh 10000000 NTreeUtil    that target alone (or several, in order)
#
# The fastest targets go first, so that a campaign cut short has finished as many as it
# could. Each target goes through scripts/fuzz.sh --target (same build folder, seeds,
# corpus and crash folder; KIPLO_FUZZ_BUILD_DIR applies), and a target that finds a fault
# does not stop the others. Each row is also added to <build>/campaign.txt as soon as its
# target ends, for a campaign left running in the background. Exits with 1 when a target
# found a fault, 2 on a usage error.
#
# KIPLO_FUZZ_CHUNK: executions a fuzzing process (default 500000; see below).
set -eu
cd "$(dirname "$0")/.."

runs=${1:-10000000}
case "$runs" in
'' | *[!0-9]*)
    echo "usage: scripts/fuzz-campaign.sh [EXECUTIONS [TARGET...]]" >&2
    exit 2
    ;;
esac
[ $# -gt 0 ] && shift
# By executions per second on an idle machine, fastest first.
targets=${*:-KeyFile PackageTrailer PackageFile InflateDevice HKelvraSysInfo IniXmlReader \
HOxaSysConfigReader NTreeUtil}

build=${KIPLO_FUZZ_BUILD_DIR:-build-fuzz}
# Executions a process: each target runs as a row of fresh processes that share its corpus.
# One process kept for millions of executions grows and slows: ASan's quarantine leaves the
# allocator's memory ever more scattered, and the tree target fell from 1,000 executions a
# second to 300 by its 300,000th, its memory from 0.13 to 0.4 GiB (the same run with no
# quarantine stayed at 53 MiB). A fresh process starts where the last one's corpus ended.
chunk=${KIPLO_FUZZ_CHUNK:-500000}
case "$chunk" in
'' | *[!0-9]* | 0)
    echo "fuzz-campaign.sh: KIPLO_FUZZ_CHUNK must be a positive number" >&2
    exit 2
    ;;
esac
mkdir -p "$build"
record="$build/campaign.txt"
header=$(printf '%-20s %12s %9s %9s  %s' target executions exec/s seconds fault)
echo "fuzz-campaign.sh: $(date -u '+%F %T') UTC, $runs executions a target" >>"$record"
echo "$header" >>"$record"
rows=""
faults=""
for target in $targets; do
    log="$build/logs/$target.log"
    # A log left by an earlier run must not speak for this one.
    rm -f "$log"
    started=$(date +%s)
    status=0
    done_runs=0
    while [ "$status" -eq 0 ] && [ "$done_runs" -lt "$runs" ]; do
        piece=$((runs - done_runs))
        [ "$piece" -gt "$chunk" ] && piece=$chunk
        nice -n 19 sh scripts/fuzz.sh --target "$target" --runs "$piece" || status=$?
        [ "$status" -eq 2 ] && exit 2
        ran=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" 2>/dev/null || true)
        # A process that ended without its figures cannot be counted, nor run again blindly.
        if [ -z "$ran" ] || [ "$ran" -eq 0 ]; then
            [ "$status" -eq 0 ] && status=1
            break
        fi
        done_runs=$((done_runs + ran))
        echo "fuzz-campaign.sh: $target: $done_runs of $runs executions" >&2
    done
    took=$(($(date +%s) - started))
    speed=$((done_runs / (took > 0 ? took : 1)))
    fault="none"
    if [ "$status" -ne 0 ]; then
        faults="$faults $target"
        if [ -f "$log" ]; then
            input=$(sed -n 's/.*Test unit written to //p' "$log" | head -n 1)
            fault="yes, input ${input:-not written}; log $log"
        else
            fault="fuzz.sh failed before fuzzing (exit $status)"
        fi
    fi
    row=$(printf '%-20s %12s %9s %9s  %s' "$target" "${done_runs:-?}" "${speed:-?}" "$took" \
        "$fault")
    echo "$row" >>"$record"
    rows="$rows$row
"
done

echo
echo "$header"
printf '%s' "$rows"
if [ -n "$faults" ]; then
    echo "fuzz-campaign.sh: faults found by:$faults" >&2
    exit 1
fi
echo "fuzz-campaign.sh: every target ran $runs executions without a fault"
