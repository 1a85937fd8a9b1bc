#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Two builds of the installer side by side on the same packages: a fresh install, an upgrade
# over the version before and a $temp run of one tree, in interleaved rounds; prints the
# median milliseconds of each and the change. For "does this change cost anything?":
#
#   bench/side-by-side.sh BEFORE_BUILD AFTER_BUILD [ROUNDS] [TREE]
#
# Both builds are Release folders (cmake -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF). The
# packages are made once by BEFORE's packer, so that both installers do the same work. TREE is
# a bench/make_tree kind (default small); KIPLO_BENCH_WORK is the work folder (default
# AFTER_BUILD/side-work). KIPLO_BENCH_NO_LOG=1 takes the log's path with a folder, so that
# neither build writes a log: what the rest of a change costs, without the log's share.
# Runs in a private mount namespace (root).
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: bench/side-by-side.sh BEFORE_BUILD AFTER_BUILD [ROUNDS] [TREE]" >&2; exit 2; }
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
rounds=${3:-7}
tree=${4:-small}
work=${KIPLO_BENCH_WORK:-$after/side-work}

if [ -z "${KIPLO_BENCH_INNER:-}" ]; then
    mkdir -p "$work"
    work=$(cd "$work" && pwd)
    export KIPLO_BENCH_INNER=1 KIPLO_BENCH_WORK="$work"
    exec "$repo/tests/support/private-ns.sh" "$repo" "$before" "$after" "$work" -- \
        sh "$0" "$before" "$after" "$rounds" "$tree"
fi

pack="$before/tools/kiplo-pack/kiplo-pack"
src="$work/tree-$tree"
[ -d "$src" ] || "$after/bench/make_tree" "$tree" "$src"
[ -d "$src-previous" ] || "$after/bench/make_tree" previous "$src" "$src-previous"
dest="$work/dest"
samples="$work/side-samples.txt"
: >"$samples"
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
mkdir -p /Library/Preferences/Kelvra/Oxa/InstallPath
printf '<?xml version="1.0" encoding="UTF-8"?>\n<OxaInstallationPath>%s</OxaInstallationPath>\n' \
    "$dest" >/Library/Preferences/Kelvra/Oxa/InstallPath/OxaInstallationPath.xml

for side in before after; do
    build=$before
    [ "$side" = after ] && build=$after
    for mode in inst temp; do
        mkdir -p "$work/$side-$mode"
        cp "$build/src/kiplo" "$work/$side-$mode/kiplo"
    done
done
"$pack" create --quiet --mode install --version-name Bench --version-number 1 \
    --config conf.xml -o "$work/inst.pkg" "$src"
"$pack" create --quiet --mode temp --exec run.sh -o "$work/temp.pkg" "$src"
for side in before after; do
    cp "$work/inst.pkg" "$work/$side-inst/data.bin"
    cp "$work/temp.pkg" "$work/$side-temp/data.bin"
done

timed() { # LABEL COMMAND...
    label=$1
    shift
    if [ -n "${KIPLO_BENCH_NO_LOG:-}" ]; then
        rm -rf /tmp/__kplog.txt
        mkdir -p /tmp/__kplog.txt/taken
    fi
    sync
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "side-by-side: $label failed" >&2; tail -5 /tmp/__kplog.txt >&2; exit 1; }
    end=$(date +%s%N)
    echo "$label $(((end - start) / 1000000))" >>"$samples"
}

r=1
while [ "$r" -le "$rounds" ]; do
    for side in before after; do
        rm -rf "$dest" "$work/.dest.kiplo"
        mkdir -p "$dest"
        timed "$side:fresh" "$work/$side-inst/kiplo"
        rm -rf "$dest"
        cp -a "$src-previous" "$dest"
        timed "$side:upgrade" "$work/$side-inst/kiplo"
        timed "$side:temp" "$work/$side-temp/kiplo"
    done
    r=$((r + 1))
done

median() {
    awk -v l="$1" '$1 == l { print $2 }' "$samples" | sort -n |
        awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print 0 }'
}
echo "tree $tree, $rounds interleaved rounds, median ms (load $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-10s %8s %8s %8s\n' step before after change
for step in fresh upgrade temp; do
    b=$(median "before:$step")
    a=$(median "after:$step")
    printf '%-10s %8s %8s %7s%%\n' "$step" "$b" "$a" "$(awk -v a="$a" -v b="$b" 'BEGIN { if (b) printf "%+.1f", (a - b) * 100 / b }')"
done
