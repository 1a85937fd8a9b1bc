#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Kills an upgrade with SIGKILL at random moments, many times over, and checks that the
# next run of the installer puts the host back exactly (contents, modes, owners, times,
# link counts), and that a full run then installs the new version whole.
#
#   scripts/kill-loop.sh [--build DIR] [--trials N] [--files N] [--seed S]
#
# Defaults: build folder "build", 200 trials, an upgrade of 2,000 files. The test suite
# runs a short loop; the long one is run by hand. Everything happens in private mount
# namespace with tmpfs over /tmp and /Library (root only), on a host in that /tmp; what
# was in that /tmp before (a checkout there) is left alone.
# Prints one line of figures; exits 1 when any trial left the host wrong.
set -eu

build=build
trials=200
files=2000
seed=1
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --trials) trials=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) echo "usage: scripts/kill-loop.sh [--build DIR] [--trials N] [--files N] [--seed S]" >&2; exit 2 ;;
    esac
done

if [ -z "${KIPLO_IN_PRIVATE_NS:-}" ]; then
    here=$(cd "$(dirname "$0")/.." && pwd)
    build=$(cd "$build" && pwd)
    exec sh "$here/tests/support/private-ns.sh" "$here" "$build" -- \
        sh "$here/scripts/kill-loop.sh" --build "$build" --trials "$trials" --files "$files" \
        --seed "$seed"
fi

kiplo=$build/src/kiplo
pack=$build/tools/kiplo-pack/kiplo-pack
[ -x "$kiplo" ] && [ -x "$pack" ] || { echo "kill-loop.sh: build $build first" >&2; exit 2; }

# What /tmp holds before the first run (the checkout, when it lies there) is not ours to tidy.
before=$(ls -A /tmp)
w=$(mktemp -d /tmp/kill-loop.XXXXXX)
mkdir -p "$w/old/Contents" "$w/new/Contents" "$w/down" "$w/app"
config() {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<OxaSysConfiguration>\n<AppVersion><key name="Oxa"><integer>%s</integer></key></AppVersion>\n</OxaSysConfiguration>\n' "$1"
}
config 100 >"$w/old/Contents/OxaSysConfiguration.xml"
config 101 >"$w/new/Contents/OxaSysConfiguration.xml"
# Old and new versions of the same tree: every file changes size and content, a tenth of
# the old ones are gone from the new version, a tenth of the new ones are new; some files
# are large enough for the kernel's copy, a few are empty.
i=0
while [ $i -lt "$files" ]; do
    d=$((i % 20))
    mkdir -p "$w/old/lib$d" "$w/new/lib$d"
    size=$(((i * 7919) % 20000))
    [ $((i % 97)) -eq 0 ] && size=$((size + 300000))
    [ $((i % 10)) -ne 3 ] && head -c "$size" /dev/urandom >"$w/old/lib$d/f$i"
    [ $((i % 10)) -ne 5 ] && head -c "$((size + 1000))" /dev/urandom >"$w/new/lib$d/f$i"
    i=$((i + 1))
done
# A folder the new version brings, with a tenth as many files again: the installer writes
# these at their paths, not beside them, and a kill among them must be undone too.
mkdir -p "$w/new/added/deeper"
i=0
while [ $i -lt $((files / 10 + 1)) ]; do
    folder="$w/new/added"
    [ $((i % 2)) -eq 1 ] && folder="$folder/deeper"
    head -c $(((i * 4099) % 30000)) /dev/urandom >"$folder/n$i"
    i=$((i + 1))
done
chmod 0640 "$w/old/lib1/f1"
chown 1000:1000 "$w/old/lib2/f2"
ln "$w/old/lib4/f4" "$w/old/second-name-of-f4"
echo down >"$w/down/readme"
"$pack" create -q --mode install --version-name Oxa --version-number 101 \
    --config Contents/OxaSysConfiguration.xml -o "$w/new.pkg" "$w/new"
"$pack" create -q --mode install --version-name Oxa --version-number 99 \
    --config Contents/OxaSysConfiguration.xml -o "$w/down.pkg" "$w/down"
cp "$kiplo" "$w/app/Kiplo"

mkdir -p /Library/Preferences/Kelvra/Oxa/InstallPath
printf '<?xml version="1.0" encoding="UTF-8"?>\n<OxaInstallationPath>%s</OxaInstallationPath>\n' \
    "$w/host" >/Library/Preferences/Kelvra/Oxa/InstallPath/OxaInstallationPath.xml

state() {
    (cd "$w/host" && find . -printf '%p %y %m %U %G %T@ %n %s %l\n' | sort &&
        find . -type f -exec md5sum {} + | sort)
}
fresh_host() {
    rm -rf "$w/host" "$w/.host.kiplo"
    cp -a "$w/old" "$w/host"
}
run() {
    ln -sf "$1" "$w/app/data.bin"
    "$w/app/Kiplo" -q </dev/null >/dev/null 2>&1
}
# A killed run leaves its payload in /tmp: whatever the runs added there goes, and only that.
tidy_tmp() {
    ls -A /tmp | while IFS= read -r name; do
        [ "/tmp/$name" = "$w" ] && continue
        printf '%s\n' "$before" | grep -qxF -e "$name" || rm -rf "/tmp/$name"
    done
}

# Contents and modes only: what a finished upgrade must show, whatever its times.
outcome() {
    (cd "$w/host" && find . -printf '%p %y %m\n' | sort && find . -type f -exec md5sum {} + | sort)
}
# Waits until the run has written its journal (or ended); 0 when the journal is there.
await_journal() {
    while kill -0 "$1" 2>/dev/null; do
        [ -e "$w/.host.kiplo/journal" ] && return 0
        sleep 0.002
    done
    return 1
}
now_ms() {
    echo $(($(date +%s%N) / 1000000))
}

fresh_host
state >"$w/expected"
# A whole upgrade, timed, sets the range of the kills: the whole run, and the part of it
# after the journal is written (where the host changes).
ln -sf "$w/new.pkg" "$w/app/data.bin"
start=$(now_ms)
"$w/app/Kiplo" -q </dev/null >/dev/null 2>&1 &
pid=$!
await_journal "$pid" || true
journal_at=$(now_ms)
wait "$pid" || { echo "kill-loop.sh: the upgrade fails without a kill" >&2; exit 1; }
end=$(now_ms)
span=$((end - start))
write_span=$((end - journal_at))
outcome >"$w/expected-new"
fresh_host

random_seconds() { # TRIAL RANGE_MS
    awk -v s=$((seed * 100003 + $1)) -v d="$2" 'BEGIN { srand(s); printf "%.4f", rand() * d * 1.1 / 1000 }'
}

killed=0
undone=0
finished=0
completed=0
failed=0
t=1
while [ $t -le "$trials" ]; do
    ln -sf "$w/new.pkg" "$w/app/data.bin"
    "$w/app/Kiplo" -q </dev/null >/dev/null 2>&1 &
    pid=$!
    # Odd trials: any moment of the run; even ones: a moment after the journal is written.
    if [ $((t % 2)) -eq 1 ]; then
        delay=$(random_seconds "$t" "$span")
    else
        await_journal "$pid" || true
        delay=$(random_seconds "$t" $((write_span * 8 / 10)))
    fi
    sleep "$delay"
    kill -9 "$pid" 2>/dev/null || true
    rc=0
    { wait "$pid"; } 2>/dev/null || rc=$?
    if [ "$rc" -eq 0 ]; then
        completed=$((completed + 1))
        fresh_host
        tidy_tmp
        t=$((t + 1))
        continue
    fi
    killed=$((killed + 1))
    # The next run, whatever it carries (here a package it must refuse as a downgrade),
    # first puts the host back.
    rc=0
    run "$w/down.pkg" || rc=$?
    if grep -q "The interrupted installation is undone" /tmp/__kplog.txt; then
        undone=$((undone + 1))
    fi
    if grep -q "Every write of that installation was done" /tmp/__kplog.txt ||
        { [ "$rc" -eq 5 ] && outcome | cmp -s - "$w/expected-new"; }; then
        # Killed after its last write: the new version stands, finished by this run if
        # the journal was still there.
        finished=$((finished + 1))
        fresh_host
    elif [ "$rc" -ne 5 ] || ! state | cmp -s - "$w/expected"; then
        failed=$((failed + 1))
        echo "kill-loop.sh: trial $t (kill after ${delay}s): exit $rc, host differs:" >&2
        state | diff "$w/expected" - | head -n 20 >&2 || true
        cp /tmp/__kplog.txt "$w/failed-$t.log" 2>/dev/null || true
        fresh_host
    fi
    tidy_tmp
    t=$((t + 1))
done

# After all that, a full run installs the new version whole.
rc=0
run "$w/new.pkg" || rc=$?
whole=yes
if [ "$rc" -ne 0 ]; then
    whole="no (exit $rc)"
else
    (cd "$w/new" && find . -type f) | while read -r f; do
        cmp -s "$w/new/$f" "$w/host/$f" || { echo "kill-loop.sh: $f differs after the full run" >&2; exit 1; }
    done || whole=no
fi
[ -e "$w/.host.kiplo" ] && whole="no (journal folder left)"

echo "kill-loop.sh: $trials trials of an upgrade of $files files (full run ${span} ms, writing" \
    "${write_span} ms): $killed killed ($undone undone by the next run, $finished after the" \
    "last write, $((killed - undone - finished)) before the first change), $completed ended" \
    "before the kill; $failed failures; full run afterwards whole: $whole"
# Kills that never landed between the first change and the last would prove nothing.
if [ "$trials" -ge 8 ] && [ "$undone" -eq 0 ]; then
    echo "kill-loop.sh: no kill landed while the host was being written" >&2
    exit 1
fi
[ "$failed" -eq 0 ] && [ "$whole" = yes ]
