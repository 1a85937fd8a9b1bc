#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets of fuzz/ with clang, ASan and UBSan, and runs each in turn.
#
#   scripts/fuzz.sh              60 seconds a target
#   scripts/fuzz.sh 5            5 seconds a target (what scripts/test.sh runs)
#   scripts/fuzz.sh --runs 10000000
#   scripts/fuzz.sh --target PackageFile --runs 10000000
#
# --target NAME runs that target alone (NAME as in fuzz/corpus/NAME, or fuzz_NAME); give it
# again for more than one. Long campaigns go target by target this way
# (scripts/fuzz-campaign.sh).
#
# Prints, per target, the executions, executions per second and seconds taken. Exits with 1
# when a target crashed, leaked, hung or broke one of its checks (the input is kept in
# build-fuzz/crashes/), 2 on a usage error or an unknown target.
#
# Seeds: fuzz/corpus/<target>/ is checked in (packages, blocks and payloads made with
# kiplo-pack, the hostile payloads of tests/zolib/data, settings files, trailers, key
# files); the packages built below with the fresh kiplo-pack are made at each run. What a
# target learns goes to build-fuzz/corpus/<target>/ and is kept from one run to the next;
# the checked-in seeds are never written.
#
# A new reader gets its target as the others have: a fuzz/<folder>/<Class>_fuzz.cpp
# beside its folder of zolib/src (the installation journal's is fuzz/journal/), which
# fuzz/CMakeLists.txt picks up by its name, and seeds in fuzz/corpus/<Class>/.
#
# KIPLO_FUZZ_BUILD_DIR: the build folder (default build-fuzz).
# KIPLO_FUZZ_JOBS: build jobs (default 2).
set -eu
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/fuzz.sh [--target NAME]... [SECONDS_PER_TARGET | --runs N]" >&2
    exit 2
}

limit="-max_total_time=60"
only=""
amount=""
while [ $# -gt 0 ]; do
    case "$1" in
    --target)
        if [ $# -lt 2 ] || [ -z "$2" ]; then usage; fi
        only="$only ${2#fuzz_}"
        shift 2
        ;;
    --runs)
        if [ $# -lt 2 ] || [ -n "$amount" ]; then usage; fi
        limit="-runs=$2"
        amount=$2
        shift 2
        ;;
    -h | --help) usage ;;
    *)
        [ -z "$amount" ] || usage
        limit="-max_total_time=$1"
        amount=$1
        shift
        ;;
    esac
done
case "${amount:-60}" in
'' | *[!0-9]*) usage ;;
esac
# A misspelt name must not pass for a target that found nothing.
for target in $only; do
    if [ ! -d "fuzz/corpus/$target" ]; then
        echo "fuzz.sh: no target $target; the targets: $(ls fuzz/corpus | tr "\n" " ")" >&2
        exit 2
    fi
done

sh scripts/deps.sh clang libfuzzer-14-dev
build=${KIPLO_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKIPLO_FUZZ=ON -DBUILD_TESTING=OFF -DKIPLO_BUILD_BENCH=OFF >/dev/null
nice cmake --build "$build" -j"${KIPLO_FUZZ_JOBS:-2}" --target fuzz_targets kiplo-pack

# The readers that want a file get it in a folder of their own below this one; tmpfs,
# where there is one, spares the disk a file for every input.
room=$(mktemp -d "/dev/shm/kiplo-fuzz.XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$room"' EXIT INT TERM

# Packages as the packer makes them today: a folder in each mode, and a single file.
make_packages() {
    seeds="$build/seeds/PackageFile"
    pack="$build/tools/kiplo-pack/kiplo-pack"
    src="$room/source"
    rm -rf "$seeds" "$src"
    mkdir -p "$seeds" "$src/folder/sub/deeper" "$src/single"
    printf 'hello\n' >"$src/folder/a.txt"
    printf '#!/bin/sh\necho hi\n' >"$src/folder/setup.sh"
    : >"$src/folder/sub/empty"
    head -c 2000 /dev/zero >"$src/folder/sub/deeper/zeros.bin"
    printf 'single\n' >"$src/single/only.txt"
    "$pack" create -q --mode temp --exec setup.sh --args '--silent' -o "$seeds/temp.pkg" \
        "$src/folder"
    "$pack" create -q --mode install --version-name Oxa --version-number 120 \
        --config Oxadesk.app/Contents/System/bin/OxaSysConfiguration.xml \
        -o "$seeds/install.pkg" "$src/folder"
    "$pack" create -q --mode temp --exec only.txt -o "$seeds/single.pkg" "$src/single/only.txt"
}
make_packages

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Shorter stacks recorded for each allocation: a report names fewer callers of the block
# it is about, nothing goes unfound, and allocation-heavy targets run a sixth faster. A
# quarantine of 64 MiB (not 256) still holds every block an input frees for far longer than
# the input runs, and slows the growth of a long run's memory, which libFuzzer stops at
# 2 GiB: the tree target held 1.0 GiB after 600,000 executions with 256, 0.56 GiB with 64.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=5:quarantine_size_mb=64}
mkdir -p "$build/crashes" "$build/logs"
failed=""
for binary in "$build"/fuzz/fuzz_*; do
    target=${binary##*/fuzz_}
    case " $only " in
    "  ") ;;
    *" $target "*) ;;
    *) continue ;;
    esac
    work="$build/corpus/$target"
    mkdir -p "$work" "$room/$target"
    dict=""
    case "$target" in
    IniXmlReader | HOxaSysConfigReader | HKelvraSysInfo) dict="-dict=fuzz/xml.dict" ;;
    esac
    seeds="fuzz/corpus/$target"
    [ -d "$build/seeds/$target" ] && seeds="$seeds $build/seeds/$target"
    log="$build/logs/$target.log"
    status=0
    started=$(date +%s)
    # shellcheck disable=SC2086
    TMPDIR="$room/$target" nice "$binary" $limit $dict -timeout=30 -print_final_stats=1 \
        -artifact_prefix="$build/crashes/$target-" "$work" $seeds >"$log" 2>&1 || status=$?
    took=$(($(date +%s) - started))
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    if [ "$status" -eq 0 ]; then
        echo "fuzz.sh: $target: ${runs:-?} executions, ${speed:-?} exec/s, ${took} s"
    else
        failed="$failed $target"
        echo "fuzz.sh: $target: FAILED (exit $status) after ${runs:-?} executions; log: $log" >&2
        grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz:|.*runtime error)|Test unit written' "$log" \
            >&2 || tail -n 20 "$log" >&2
    fi
done
if [ -n "$failed" ]; then
    echo "fuzz.sh: failed:$failed" >&2
    exit 1
fi
echo "fuzz.sh: no target found a fault"
