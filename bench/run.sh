#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Kiplo side by side with tar and makeself on the same trees: extraction into a fresh empty
# folder and packing, interleaved rounds, medians, ratios against tar and peak memory.
# Usage: bench/run.sh [ROUNDS] [TREE...]    example: bench/run.sh 5 mixed small large
# The installer runs in a private mount namespace with tmpfs over /tmp and /Library, its
# install-path record pointing at the benchmark's destination; so does everything else, for
# the same conditions. Needs root.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
[ $# -gt 0 ] && shift
trees=${*:-mixed small large}
build=${KIPLO_BENCH_BUILD:-$repo/build-bench}
work=${KIPLO_BENCH_WORK:-$build/work}

if [ -z "${KIPLO_BENCH_INNER:-}" ]; then
    sh "$repo/scripts/deps.sh" makeself hyperfine time heaptrack
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$build" >/dev/null
    mkdir -p "$work"
    export KIPLO_BENCH_INNER=1 KIPLO_BENCH_BUILD="$build" KIPLO_BENCH_WORK="$work"
    # shellcheck disable=SC2086
    exec "$repo/tests/support/private-ns.sh" "$repo" "$build" "$work" -- sh "$0" "$rounds" $trees
fi

pack="$build/tools/kiplo-pack/kiplo-pack"
installer="$build/src/kiplo"
dest="$work/dest"
samples="$work/samples.txt"
: >"$samples"

# Wall time in seconds from the clock, peak RSS in MiB from GNU time.
measure() {
    label=$1
    shift
    start=$(date +%s%N)
    if ! /usr/bin/time -f "%M" -o "$work/rss.out" "$@" >/dev/null 2>"$work/stderr.out"; then
        echo "bench: $label failed:" >&2
        cat "$work/stderr.out" >&2
        exit 1
    fi
    end=$(date +%s%N)
    echo "$label $(((end - start) / 1000000)) $(($(cat "$work/rss.out") / 1024))" >>"$samples"
}

fresh_dest() {
    rm -rf "$dest"
    mkdir -p "$dest"
}

# median LABEL FIELD: the median of one field (2: ms, 3: MiB) over the rounds.
median() {
    awk -v l="$1" -v f="$2" '$1 == l { print $f }' "$samples" | sort -n |
        awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print 0 }'
}

peak_heap() {
    out="$work/heap.$1"
    rm -f "$out".*
    shift
    heaptrack -o "$out" "$@" >/dev/null 2>&1 || true
    heaptrack_print -f "$out".* 2>/dev/null | sed -n 's/^peak heap memory consumption: //p'
}

prepare_tree() {
    tree=$1
    src="$work/tree-$tree"
    [ -d "$src" ] || "$build/bench/make_tree" "$tree" "$src"
    rm -rf "$work/inst-$tree" "$work/temp-$tree"
    mkdir -p "$work/inst-$tree" "$work/temp-$tree"
    cp "$installer" "$work/inst-$tree/kiplo"
    cp "$installer" "$work/temp-$tree/kiplo"
    tar -czf "$work/$tree.tar.gz" -C "$src" .
    makeself --quiet --nox11 --complevel 6 "$src" "$work/$tree.run" "bench $tree" ./run.sh >/dev/null
    "$pack" create --quiet --mode install --version-name Bench --version-number 1 \
        --config conf.xml -o "$work/inst-$tree/data.bin" "$src"
    "$pack" create --quiet --mode temp --exec run.sh -o "$work/temp-$tree/data.bin" "$src"
}

point_install_record_at_dest() {
    record=/Library/Preferences/Kelvra/Oxa/InstallPath
    mkdir -p "$record"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<OxaInstallationPath>%s</OxaInstallationPath>\n' \
        "$dest" >"$record/OxaInstallationPath.xml"
}

run_tree() {
    tree=$1
    src="$work/tree-$tree"
    for r in $(seq "$rounds"); do
        fresh_dest
        measure "$tree:tar-xzf" tar -xzf "$work/$tree.tar.gz" -C "$dest"
        fresh_dest
        measure "$tree:makeself" "$work/$tree.run" --quiet --noexec --nox11 --target "$dest"
        fresh_dest
        measure "$tree:kiplo-install" "$work/inst-$tree/kiplo"
        fresh_dest
        measure "$tree:kiplo-temp" "$work/temp-$tree/kiplo"
        measure "$tree:tar-czf" tar -czf "$work/pack.tar.gz" -C "$src" .
        measure "$tree:kiplo-pack" "$pack" create --quiet --mode install --version-name Bench \
            --version-number 1 --config conf.xml -o "$work/pack.kpkg" "$src"
        echo "bench: $tree round $r done" >&2
    done
}

report() {
    echo "| tree | tool | median wall (s) | ratio to tar | median peak RSS (MiB) |"
    echo "|---|---|---|---|---|"
    for tree in $trees; do
        for pair in tar-xzf:tar-xzf makeself:tar-xzf kiplo-install:tar-xzf kiplo-temp:tar-xzf \
            tar-czf:tar-czf kiplo-pack:tar-czf; do
            tool=${pair%%:*}
            base=${pair##*:}
            ms=$(median "$tree:$tool" 2)
            base_ms=$(median "$tree:$base" 2)
            rss=$(median "$tree:$tool" 3)
            awk -v t="$tree" -v n="$tool" -v ms="$ms" -v b="$base_ms" -v rss="$rss" \
                'BEGIN { printf "| %s | %s | %.2f | %.2f | %d |\n", t, n, ms / 1000, (b ? ms / b : 0), rss }'
        done
    done
}

point_install_record_at_dest
for tree in $trees; do
    prepare_tree "$tree"
done
for tree in $trees; do
    run_tree "$tree"
done

echo
echo "Kiplo benchmark, $(date -u +%Y-%m-%d), $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $rounds rounds"
echo
report
echo
echo "| tree | peak heap, installer (\$install) | peak heap, kiplo-pack create |"
echo "|---|---|---|"
for tree in $trees; do
    src="$work/tree-$tree"
    fresh_dest
    inst=$(peak_heap "inst-$tree" "$work/inst-$tree/kiplo")
    packed=$(peak_heap "pack-$tree" "$pack" create --quiet --mode install --version-name Bench \
        --version-number 1 --config conf.xml -o "$work/pack.kpkg" "$src")
    echo "| $tree | $inst | $packed |"
done
