#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Kiplo side by side with tar and makeself on the same trees: extraction into a fresh empty
# folder, upgrades (over the same tree, and over the version before it: a third of the files
# changed, a tenth removed, a tenth added; bench/make_tree previous), and packing, interleaved
# rounds, medians, ratios against tar and peak memory. The page cache is synced before each
# timed step.
# Packing also runs pigz -6 over the same tar stream, the packer on two threads
# (--jobs 2) and as one stream (--single-stream, the packer before threads).
# Usage: bench/run.sh [ROUNDS] [TREE...]    example: bench/run.sh 5 mixed small large
# Environment: KIPLO_BENCH_WORK (work folder; trees, archives, destination: put it on a big
# disk), KIPLO_BENCH_BUILD (Release build folder, default build-bench), KIPLO_BENCH_TMPDIR
# (the installer's temporary folder, default WORK/tmp: the same disk as the destination, as
# /tmp is on a machine without a tmpfs there), KIPLO_BENCH_PACK_ROUNDS (rounds of the
# packing comparison, default ROUNDS), KIPLO_BENCH_HEAP=0 (skip the heaptrack runs),
# KIPLO_BENCH_EXTRACT=0 (packing alone: no extraction rounds, no makeself archive),
# KIPLO_BENCH_UPGRADE=0 (no upgrade rows).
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
pack_rounds=${KIPLO_BENCH_PACK_ROUNDS:-$rounds}
extract=${KIPLO_BENCH_EXTRACT:-1}
upgrade=${KIPLO_BENCH_UPGRADE:-1}

if [ -z "${KIPLO_BENCH_INNER:-}" ]; then
    sh "$repo/scripts/deps.sh" makeself time heaptrack pigz
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$build" >/dev/null
    mkdir -p "$work"
    work=$(cd "$work" && pwd)
    export KIPLO_BENCH_INNER=1 KIPLO_BENCH_BUILD="$build" KIPLO_BENCH_WORK="$work"
    export KIPLO_BENCH_TMPDIR="${KIPLO_BENCH_TMPDIR:-$work/tmp}"
    # shellcheck disable=SC2086
    exec "$repo/tests/support/private-ns.sh" "$repo" "$build" "$work" -- sh "$0" "$rounds" $trees
fi

pack="$build/tools/kiplo-pack/kiplo-pack"
installer="$build/src/kiplo"
stages="$build/bench/extract_tree"
dest="$work/dest"
samples="$work/samples.txt"
kiplo_tmp=$KIPLO_BENCH_TMPDIR
: >"$samples"
mkdir -p "$kiplo_tmp"
# The installer's temporary folder: the payload file, the rollback store and a $temp
# destination go there. Nothing else here uses it.
export TMPDIR="$kiplo_tmp"

# Wall time in ms from the clock, peak RSS in MiB from GNU time.
measure() {
    label=$1
    shift
    sync
    start=$(date +%s%N)
    if ! /usr/bin/time -f "%M" -o "$work/rss.out" "$@" >"$work/stdout.out" 2>"$work/stderr.out"; then
        echo "bench: $label failed:" >&2
        cat "$work/stderr.out" >&2
        [ -f /tmp/__kplog.txt ] && tail -5 /tmp/__kplog.txt >&2
        exit 1
    fi
    end=$(date +%s%N)
    echo "$label $(((end - start) / 1000000)) $(($(cat "$work/rss.out") / 1024))" >>"$samples"
}

fresh_dest() {
    rm -rf "$dest"
    mkdir -p "$dest"
}

# The destination as a host holding the tree at $1 (copied whole, times and modes kept).
host_dest() {
    rm -rf "$dest"
    cp -a "$1" "$dest"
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
    [ "$extract" = 0 ] || [ "$upgrade" = 0 ] || [ -d "$src-previous" ] ||
        "$build/bench/make_tree" previous "$src" "$src-previous"
    rm -rf "$work/inst-$tree" "$work/temp-$tree"
    mkdir -p "$work/inst-$tree" "$work/temp-$tree"
    cp "$installer" "$work/inst-$tree/kiplo"
    cp "$installer" "$work/temp-$tree/kiplo"
    tar -czf "$work/$tree.tar.gz" -C "$src" .
    rm -f "$work/$tree.run"
    [ "$extract" = 0 ] ||
        makeself --quiet --nox11 --complevel 6 "$src" "$work/$tree.run" "bench $tree" ./run.sh >/dev/null
    "$pack" create --quiet --mode install --version-name Bench --version-number 1 \
        --config conf.xml -o "$work/inst-$tree/data.bin" "$src"
    "$pack" create --quiet --mode temp --exec run.sh -o "$work/temp-$tree/data.bin" "$src"
    # A benchmark of a wrong result is worth nothing: one untimed install, compared.
    fresh_dest
    "$work/inst-$tree/kiplo" >/dev/null 2>&1 || {
        echo "bench: installing $tree failed" >&2
        tail -5 /tmp/__kplog.txt >&2
        exit 1
    }
    diff -r "$src" "$dest" >/dev/null || {
        echo "bench: the installed $tree differs from its source" >&2
        exit 1
    }
    [ "$extract" = 0 ] || [ "$upgrade" = 0 ] && return
    # The same for an upgrade from the version before: what it dropped stays, as with tar.
    host_dest "$src-previous"
    "$work/inst-$tree/kiplo" >/dev/null 2>&1 || {
        echo "bench: upgrading $tree failed" >&2
        tail -5 /tmp/__kplog.txt >&2
        exit 1
    }
    diff -r -x 'dropped-*' "$src" "$dest" >/dev/null || {
        echo "bench: the upgraded $tree differs from its source" >&2
        exit 1
    }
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
        if [ "$extract" != 0 ]; then
            fresh_dest
            measure "$tree:tar-xzf" tar -xzf "$work/$tree.tar.gz" -C "$dest"
            fresh_dest
            measure "$tree:makeself" "$work/$tree.run" --quiet --noexec --nox11 --target "$dest"
            fresh_dest
            measure "$tree:kiplo-install" "$work/inst-$tree/kiplo"
            fresh_dest
            measure "$tree:kiplo-temp" "$work/temp-$tree/kiplo"
        fi
        if [ "$extract" != 0 ] && [ "$upgrade" != 0 ]; then
            for host in same previous; do
                from=$src
                [ "$host" = previous ] && from="$src-previous"
                host_dest "$from"
                measure "$tree:tar-xzf-over-$host" tar -xzf "$work/$tree.tar.gz" -C "$dest"
                host_dest "$from"
                measure "$tree:kiplo-upgrade-$host" "$work/inst-$tree/kiplo"
            done
        fi
        if [ "$r" -le "$pack_rounds" ]; then
            measure "$tree:tar-czf" tar -czf "$work/pack.tar.gz" -C "$src" .
            # The same tar stream as tar -czf makes, deflated by pigz on every core.
            measure "$tree:pigz-6" sh -c 'tar -cf - -C "$1" . | pigz -6 >"$2"' sh "$src" \
                "$work/pack.tar.gz"
            measure "$tree:kiplo-pack-j2" "$pack" create --quiet --jobs 2 --mode install \
                --version-name Bench --version-number 1 --config conf.xml -o "$work/pack.kpkg" "$src"
            measure "$tree:kiplo-pack-1" "$pack" create --quiet --single-stream --mode install \
                --version-name Bench --version-number 1 --config conf.xml -o "$work/pack.kpkg" "$src"
        fi
        echo "bench: $tree round $r done (load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
    done
    rm -f "$work/pack.tar.gz" "$work/pack.kpkg"
}

# The packing rows are also set against pigz -6, the upgrade rows against the installer's own
# fresh install.
report() {
    echo "| tree | tool | median wall (s) | ratio to tar | ratio to pigz -6 | ratio to kiplo-install | median peak RSS (MiB) |"
    echo "|---|---|---|---|---|---|---|"
    for tree in $trees; do
        for pair in tar-xzf:tar-xzf makeself:tar-xzf kiplo-install:tar-xzf kiplo-temp:tar-xzf \
            tar-xzf-over-same:tar-xzf-over-same kiplo-upgrade-same:tar-xzf-over-same \
            tar-xzf-over-previous:tar-xzf-over-previous \
            kiplo-upgrade-previous:tar-xzf-over-previous \
            tar-czf:tar-czf pigz-6:tar-czf kiplo-pack-j2:tar-czf kiplo-pack-1:tar-czf; do
            tool=${pair%%:*}
            base=${pair##*:}
            ms=$(median "$tree:$tool" 2)
            base_ms=$(median "$tree:$base" 2)
            pigz_ms=0
            [ "$base" = tar-czf ] && pigz_ms=$(median "$tree:pigz-6" 2)
            fresh_ms=0
            case $tool in kiplo-upgrade-*) fresh_ms=$(median "$tree:kiplo-install" 2) ;; esac
            rss=$(median "$tree:$tool" 3)
            [ "$ms" = 0 ] && continue
            awk -v t="$tree" -v n="$tool" -v ms="$ms" -v b="$base_ms" -v p="$pigz_ms" \
                -v f="$fresh_ms" -v rss="$rss" \
                'BEGIN { printf "| %s | %s | %.2f | %.2f | %s | %s | %d |\n", t, n, ms / 1000,
                         (b ? ms / b : 0), (p ? sprintf("%.2f", ms / p) : "-"),
                         (f ? sprintf("%.2f", ms / f) : "-"), rss }'
        done
    done
}

point_install_record_at_dest
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for tree in $trees; do
    prepare_tree "$tree"
done
for tree in $trees; do
    run_tree "$tree"
done

echo
echo "Kiplo benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $rounds rounds ($pack_rounds of packing)"
echo "load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg); installer temporary folder: $kiplo_tmp ($(stat -f -c %T "$kiplo_tmp"))"
echo "uptime: $(uptime); work folder on $(findmnt -no SOURCE,FSTYPE,OPTIONS -T "$work")"
echo "$(tar --version | head -1), gzip $(gzip --version | head -1 | cut -d' ' -f2), $(pigz --version 2>&1)"
echo
report
echo
echo "| tree | package (MiB) | payload (MiB) | files |"
echo "|---|---|---|---|"
for tree in $trees; do
    src="$work/tree-$tree"
    echo "| $tree | $(($(stat -c %s "$work/inst-$tree/data.bin") / 1048576)) | $(($(du -sb "$src" | cut -f1) / 1048576)) | $(find "$src" -type f | wc -l) |"
done
echo
echo "The library's share of a run (extract_tree: map, checksum, inflate into the payload file, read the tree, export; no backup, no log), one run each:"
echo
for tree in $trees; do
    fresh_dest
    echo "$tree: $("$stages" "$work/temp-$tree/data.bin" "$dest" 2>&1 | awk '{ printf "%s %s s; ", $1, $2 }')"
done
if [ "${KIPLO_BENCH_HEAP:-1}" != 0 ]; then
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
    rm -f "$work/pack.kpkg"
fi
