#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Stops runs with SIGINT, SIGTERM or SIGHUP at random moments, many times over: a temporary-mode
# run must leave nothing in the temporary folder; an upgrade must leave nothing there either,
# and the next run must put the host back exactly (contents, modes, owners, times, link counts)
# or find the new version whole.
#
#   scripts/signal-loop.sh [--build DIR] [--trials N] [--files N] [--seed S]
#
# Defaults: build folder "build", 100 trials, trees of 1,000 files. The test suite runs a
# short loop; the long one is run by hand. Everything happens in a private mount namespace
# with tmpfs over /tmp and /Library (root only); the runs' temporary folder is one of the
# loop's own. Prints one line of figures; exits 1 when any trial went wrong.
set -eu

build=build
trials=100
files=1000
seed=1
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --trials) trials=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) echo "usage: scripts/signal-loop.sh [--build DIR] [--trials N] [--files N] [--seed S]" >&2; exit 2 ;;
    esac
done

if [ -z "${KIPLO_IN_PRIVATE_NS:-}" ]; then
    here=$(cd "$(dirname "$0")/.." && pwd)
    build=$(cd "$build" && pwd)
    exec sh "$here/tests/support/private-ns.sh" "$here" "$build" -- \
        sh "$here/scripts/signal-loop.sh" --build "$build" --trials "$trials" --files "$files" \
        --seed "$seed"
fi

kiplo=$build/src/kiplo
pack=$build/tools/kiplo-pack/kiplo-pack
[ -x "$kiplo" ] && [ -x "$pack" ] || { echo "signal-loop.sh: build $build first" >&2; exit 2; }

# Everything below the loop's own folder: it removes nothing else.
w=/tmp/signal-loop
rm -rf "$w"
mkdir -p "$w/old/Contents" "$w/new/Contents" "$w/down" "$w/app" "$w/temp/lib" "$w/tmp"
config() {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<OxaSysConfiguration>\n<AppVersion><key name="Oxa"><integer>%s</integer></key></AppVersion>\n</OxaSysConfiguration>\n' "$1"
}
config 100 >"$w/old/Contents/OxaSysConfiguration.xml"
config 101 >"$w/new/Contents/OxaSysConfiguration.xml"
i=0
while [ $i -lt "$files" ]; do
    d=$((i % 20))
    mkdir -p "$w/old/lib$d" "$w/new/lib$d" "$w/temp/lib/d$d"
    size=$(((i * 7919) % 20000))
    [ $((i % 97)) -eq 0 ] && size=$((size + 300000))
    [ $((i % 10)) -ne 3 ] && head -c "$size" /dev/urandom >"$w/old/lib$d/f$i"
    [ $((i % 10)) -ne 5 ] && head -c "$((size + 1000))" /dev/urandom >"$w/new/lib$d/f$i"
    head -c "$size" /dev/urandom >"$w/temp/lib/d$d/f$i"
    [ $((i % 50)) -eq 7 ] && ln -s "f$i" "$w/temp/lib/d$d/link$i"
    i=$((i + 1))
done
chmod 0640 "$w/old/lib1/f1"
chown 1000:1000 "$w/old/lib2/f2"
ln "$w/old/lib4/f4" "$w/old/second-name-of-f4"
echo down >"$w/down/readme"
# The temporary package's program runs a while, so that some signals find it running.
printf '#!/bin/sh\nsleep 0.3\n' >"$w/temp/run.sh"
chmod 0755 "$w/temp/run.sh"
ln -s /nonexistent "$w/temp/dangling"
ln -s ../run.sh "$w/temp/lib/up"
"$pack" create -q --mode temp --exec run.sh -o "$w/temp.pkg" "$w/temp"
"$pack" create -q --mode install --version-name Oxa --version-number 101 \
    --config Contents/OxaSysConfiguration.xml -o "$w/new.pkg" "$w/new"
"$pack" create -q --mode install --version-name Oxa --version-number 99 \
    --config Contents/OxaSysConfiguration.xml -o "$w/down.pkg" "$w/down"
cp "$kiplo" "$w/app/Kiplo"

mkdir -p /Library/Preferences/Kelvra/Oxa/InstallPath
printf '<?xml version="1.0" encoding="UTF-8"?>\n<OxaInstallationPath>%s</OxaInstallationPath>\n' \
    "$w/host" >/Library/Preferences/Kelvra/Oxa/InstallPath/OxaInstallationPath.xml

export TMPDIR="$w/tmp"
state() {
    (cd "$w/host" && find . -printf '%p %y %m %U %G %T@ %n %s %l\n' | sort &&
        find . -type f -exec md5sum {} + | sort)
}
outcome() {
    (cd "$w/host" && find . -printf '%p %y %m\n' | sort && find . -type f -exec md5sum {} + | sort)
}
fresh_host() {
    rm -rf "$w/host" "$w/.host.kiplo"
    cp -a "$w/old" "$w/host"
}
# A job of a script starts with SIGINT ignored; the installer is started as from a terminal.
start() {
    ln -sf "$1" "$w/app/data.bin"
    rm -f /tmp/__kplog.txt
    env --default-signal=INT,TERM,HUP "$w/app/Kiplo" -q </dev/null >/dev/null 2>"$w/stderr" &
    pid=$!
}
now_ms() {
    echo $(($(date +%s%N) / 1000000))
}
timed() { # PACKAGE
    t0=$(now_ms)
    start "$1"
    wait "$pid" || { echo "signal-loop.sh: $1 fails without a signal" >&2; exit 1; }
    echo $(($(now_ms) - t0))
}
# What a run left in the temporary folders, one entry a line.
leftovers() {
    ls -A "$w/tmp"
    ls -A /tmp | grep -E '^(qt_temp|kfrtemp)' || true
}

fresh_host
state >"$w/expected"
temp_span=$(timed "$w/temp.pkg")
install_span=$(timed "$w/new.pkg")
outcome >"$w/expected-new"
fresh_host

random_seconds() { # TRIAL RANGE_MS
    awk -v s=$((seed * 100003 + $1)) -v d="$2" 'BEGIN { srand(s); printf "%.4f", rand() * d * 1.1 / 1000 }'
}

stopped=0
early=0
ended=0
undone=0
finished=0
failed=0
t=1
while [ $t -le "$trials" ]; do
    case $((t % 5)) in
    0 | 1) sig=INT code=130 ;;
    2 | 3) sig=TERM code=143 ;;
    *) sig=HUP code=129 ;;
    esac
    if [ $((t % 2)) -eq 1 ]; then
        mode=temp span=$temp_span package=$w/temp.pkg
    else
        mode=install span=$install_span package=$w/new.pkg
    fi
    delay=$(random_seconds "$t" "$span")
    start "$package"
    sleep "$delay"
    kill -s "$sig" "$pid" 2>/dev/null || true
    rc=0
    { wait "$pid"; } 2>/dev/null || rc=$?
    problem=""
    if [ "$rc" -eq "$code" ] && [ ! -e /tmp/__kplog.txt ]; then
        # Stopped while the system was still loading it: nothing was made yet.
        early=$((early + 1))
    elif [ "$rc" -eq "$code" ]; then
        stopped=$((stopped + 1))
        grep -q "Interrupted by SIG$sig" /tmp/__kplog.txt ||
            problem="no log line says it was interrupted"
    elif [ "$rc" -eq 0 ]; then
        ended=$((ended + 1))
    else
        problem="exit $rc"
    fi
    left=$(leftovers)
    [ -z "$left" ] || problem="$problem; left in the temporary folder: $left"
    if [ "$mode" = install ]; then
        if [ "$rc" -eq 0 ]; then
            outcome | cmp -s - "$w/expected-new" || problem="$problem; the finished upgrade differs"
        else
            # The next run, whatever it carries (a package it must refuse as a downgrade),
            # first puts the host back, or finishes an upgrade stopped after its last write.
            next=0
            start "$w/down.pkg"
            wait "$pid" || next=$?
            grep -q "The interrupted installation is undone" /tmp/__kplog.txt && undone=$((undone + 1))
            if [ "$next" -ne 5 ]; then
                problem="$problem; the next run ended with $next"
            elif ! state | cmp -s - "$w/expected"; then
                if outcome | cmp -s - "$w/expected-new"; then
                    finished=$((finished + 1))
                else
                    problem="$problem; the host differs: $(state | diff "$w/expected" - | head -n 6)"
                fi
            fi
            left=$(leftovers)
            [ -z "$left" ] || problem="$problem; the next run left: $left"
        fi
        fresh_host
    fi
    if [ -n "$problem" ]; then
        failed=$((failed + 1))
        echo "signal-loop.sh: trial $t ($mode, SIG$sig after ${delay}s): ${problem#; }" >&2
        cp /tmp/__kplog.txt "$w/failed-$t.log" 2>/dev/null || true
    fi
    rm -rf "$w/tmp" && mkdir "$w/tmp"
    t=$((t + 1))
done

echo "signal-loop.sh: $trials trials (temporary run ${temp_span} ms, upgrade ${install_span} ms" \
    "of $files files): $stopped stopped by the signal ($undone upgrades undone by the next run," \
    "$finished found whole), $early before the program had loaded, $ended ended before it;" \
    "$failed failures"
# Signals that never stopped a run would prove nothing.
if [ "$trials" -ge 8 ] && [ "$stopped" -eq 0 ]; then
    echo "signal-loop.sh: no signal stopped a run" >&2
    exit 1
fi
[ "$failed" -eq 0 ]
