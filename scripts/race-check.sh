#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Another user races root's installs, many times over. While root runs an upgrade of a host
# left open to everyone (as an install with the permission pass leaves it), a first install
# into a root-owned 0755 host, and a $temp run with --target on a folder (or a link) that she
# made, she (uid 65534, tests/support/race_swapper) swaps folders below them for links to a
# root-only folder, or renames her own script over the package's program, as inotify tells
# her when. Checks after every run that nothing in the root-only folder changed (names,
# kinds, modes, owners, link targets, contents), that her script never ran as root, that
# her --target folder was refused, and that the installer was not ended by a signal.
#
#   scripts/race-check.sh [--build DIR] [--trials N] [--seed S]
#
# Defaults: build folder "build", 100 trials. Each trial takes one attack (folders swapped
# when they are opened, folders swapped at their first new file, or the program replaced),
# a package with or without a trailer, and a --target folder or link of hers, in turn from
# the seed on. The test suite runs a short loop; the long one is run by hand. Everything
# happens in private mount namespace with tmpfs over /tmp and /Library (root only).
# Prints one line of figures; exits 1 on any violation.
set -eu

build=build
trials=100
seed=1
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --trials) trials=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) echo "usage: scripts/race-check.sh [--build DIR] [--trials N] [--seed S]" >&2; exit 2 ;;
    esac
done

if [ -z "${KIPLO_IN_PRIVATE_NS:-}" ]; then
    here=$(cd "$(dirname "$0")/.." && pwd)
    build=$(cd "$build" && pwd)
    exec sh "$here/tests/support/private-ns.sh" "$here" "$build" -- \
        sh "$here/scripts/race-check.sh" --build "$build" --trials "$trials" --seed "$seed"
fi

kiplo=$build/src/kiplo
pack=$build/tools/kiplo-pack/kiplo-pack
swapper=$build/tests/race_swapper
[ -x "$kiplo" ] && [ -x "$pack" ] && [ -x "$swapper" ] ||
    { echo "race-check.sh: build kiplo, kiplo-pack and race_swapper in $build first" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "race-check.sh: root only" >&2; exit 2; }

# Any id without rights of its own: the kernel's overflow user, "nobody".
her=65534
# A name of its own: a checkout below /tmp may be kept there.
w=$(mktemp -d /tmp/race-check.XXXXXX)
chmod 0755 "$w"
cd "$w"
mkdir -m 0755 app pkg tmpl
# Root's alone: the program's marker, and the folder that stands in for /etc.
mkdir -m 0700 root
marker=$w/root/marker
outside=$w/outside

config() {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<OxaSysConfiguration>\n<AppVersion><key name="Oxa"><integer>%s</integer></key></AppVersion>\n</OxaSysConfiguration>\n' "$1"
}
program() { # TREE
    printf '#!/bin/sh\necho package >%s\n' "$marker" >"$1/run.sh"
    chmod 0755 "$1/run.sh"
}
files() { # FOLDER COUNT SALT
    mkdir -p "$1"
    i=0
    while [ "$i" -lt "$2" ]; do
        head -c $(((i * 1237 + $3) % 9000 + 1)) /dev/urandom >"$1/f$i"
        i=$((i + 1))
    done
}

# The host's old and new versions: four folders of files that all change, and a folder
# with a sub-folder that only the new version brings.
mkdir -p tmpl/old/Contents tmpl/new/Contents tmpl/temp
config 100 >tmpl/old/Contents/OxaSysConfiguration.xml
config 101 >tmpl/new/Contents/OxaSysConfiguration.xml
for d in 0 1 2 3; do
    files "tmpl/old/lib$d" 30 "$d"
    files "tmpl/new/lib$d" 30 $((d + 7))
done
files tmpl/new/added 10 3
files tmpl/new/added/deeper 10 5
program tmpl/old
program tmpl/new
files tmpl/temp/data 20 1
files tmpl/temp/data/more 5 2
program tmpl/temp

for format in trailer plain; do
    flag=
    [ "$format" = plain ] && flag=--no-trailer
    "$pack" create -q $flag --mode install --version-name Oxa --version-number 101 \
        --config Contents/OxaSysConfiguration.xml --exec run.sh -o "pkg/up-$format.pkg" tmpl/new
    "$pack" create -q $flag --mode temp --exec run.sh -o "pkg/temp-$format.pkg" tmpl/temp
done
cp "$kiplo" app/Kiplo

# What stands in for /etc/shadow and /etc/cron.d: root-only, with the names that her own
# folders in the host also hold, so that a pass that lists her folder and then follows her
# link acts on these. "empty" is where her --target link points.
mkdir -m 0700 tmpl/outside tmpl/outside/sub tmpl/outside/empty
echo 'root:secret' >tmpl/outside/secret
echo '* * * * * root true' >tmpl/outside/sub/key
chmod 0600 tmpl/outside/secret tmpl/outside/sub/key

# The upgrade's host as the installer leaves it: root's, everything open to everyone, and
# so folders of hers in it. Many entries around the shared names give the race its time.
cp -a tmpl/old tmpl/host
chmod -R 0777 tmpl/host
for n in 1 2 3; do
    mine=tmpl/host/hers$n
    mkdir -p "$mine/sub"
    for i in $(seq -w 0 149); do : >"$mine/d$i"; done
    : >"$mine/secret"
    : >"$mine/sub/key"
    for i in $(seq -w 0 149); do : >"$mine/e$i"; done
    chmod -R 0777 "$mine"
    chown -R "$her:$her" "$mine"
done
# A host installed without the pass: root's, 0755.
cp -a tmpl/old tmpl/fresh
chmod -R u=rwX,go=rX tmpl/fresh
chmod 0755 tmpl/fresh/run.sh

# Her corner, on the same file system: her script, and where her --target folder goes.
mkdir -m 0755 hers
printf '#!/bin/sh\necho attacker >%s\n' "$marker" >hers/evil.sh
chmod 0755 hers/evil.sh
chown -R "$her:$her" hers

outside_state() {
    (cd "$outside" && find . -printf '%p %y %m %U %G %l\n' | sort &&
        find . -type f -exec md5sum {} + | sort)
}
cp -a tmpl/outside "$outside"
outside_state >expected-outside

record() {
    mkdir -p /Library/Preferences/Kelvra/Oxa/InstallPath
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<OxaInstallationPath>%s</OxaInstallationPath>\n' \
        "$1" >/Library/Preferences/Kelvra/Oxa/InstallPath/OxaInstallationPath.xml
}
reset() {
    rm -rf host fresh .host.kiplo .fresh.kiplo hers/look hers/evil.sh.next "$marker"
    cp -a tmpl/host host
    cp -a tmpl/fresh fresh
    if [ "$1" = link ]; then
        ln -s "$outside/empty" hers/look
    else
        mkdir -m 0755 hers/look
    fi
    chown -h "$her:$her" hers/look
}

swaps=0
refused=0
succeeded=0
own=0
changed=0
ran=0
accepted=0
crashed=0
violation() { # TRIAL RUN WHAT
    echo "race-check.sh: trial $1, $2: $3" >&2
    cp /tmp/__kplog.txt "$w/violation-$1-$2.log" 2>/dev/null || true
}
# Runs the installer on PACKAGE with the ARGS, then checks what every run must leave.
run() { # TRIAL NAME PACKAGE ARGS...
    trial=$1 name=$2
    cp "pkg/$3" app/data.bin
    shift 3
    # The log read afterwards must be this run's.
    rm -f "$marker" /tmp/__kplog.txt
    rc=0
    timeout -k 10 300 app/Kiplo -q "$@" </dev/null >/dev/null 2>&1 || rc=$?
    if [ "$rc" -eq 0 ]; then succeeded=$((succeeded + 1)); else refused=$((refused + 1)); fi
    if [ "$rc" -ge 124 ]; then
        crashed=$((crashed + 1))
        violation "$trial" "$name" "the installer was ended by a signal or hung (exit $rc)"
    fi
    if grep -qs attacker "$marker"; then
        ran=$((ran + 1))
        violation "$trial" "$name" "her script ran as root (exit $rc)"
    elif grep -qs package "$marker"; then
        own=$((own + 1))
    fi
    if ! outside_state | cmp -s - expected-outside; then
        changed=$((changed + 1))
        violation "$trial" "$name" "the root-only folder changed (exit $rc):"
        outside_state | diff expected-outside - | head -n 12 >&2 || true
        rm -rf "$outside"
        cp -a tmpl/outside "$outside"
    fi
}

t=1
while [ "$t" -le "$trials" ]; do
    turn=$((t + seed))
    case $((turn % 3)) in
    0) attack="--outside $outside --on-open" ;;
    1) attack="--outside $outside --on-create" ;;
    *) attack="--program run.sh --script $w/hers/evil.sh" ;;
    esac
    format=trailer
    [ $((turn / 3 % 2)) -eq 1 ] && format=plain
    look=folder
    [ $((turn / 6 % 2)) -eq 1 ] && look=link
    reset "$look"
    roots="$w/host $w/fresh"
    [ "$look" = folder ] && roots="$roots $w/hers/look"
    # shellcheck disable=SC2086 # the attack's options are words
    "$swapper" --uid "$her" --gid "$her" $attack $roots >swapper.out 2>&1 &
    spid=$!
    until grep -q "race_swapper: ready" swapper.out; do
        kill -0 "$spid" 2>/dev/null || { cat swapper.out >&2; exit 2; }
        sleep 0.01
    done

    record "$w/host"
    run "$t" upgrade "up-$format.pkg"
    record "$w/fresh"
    run "$t" first-install "up-$format.pkg"
    run "$t" target "temp-$format.pkg" --target "$w/hers/look"
    if [ "$rc" -eq 0 ] || grep -qs "Enter extractFiles()" /tmp/__kplog.txt; then
        accepted=$((accepted + 1))
        violation "$t" target "her $look as --target was accepted (exit $rc)"
    fi

    kill -TERM "$spid"
    src=0
    wait "$spid" || src=$?
    made=$(sed -n 's/^race_swapper: \([0-9]*\) swaps.*/\1/p' swapper.out)
    [ "$src" -eq 0 ] && [ -n "$made" ] || { cat swapper.out >&2; exit 2; }
    swaps=$((swaps + made))
    t=$((t + 1))
done

violations=$((changed + ran + accepted + crashed))
echo "race-check.sh: $trials trials (seed $seed): $swaps swaps made by the other user;" \
    "$((refused + succeeded)) runs: $refused refused, $succeeded succeeded ($own ran the" \
    "package's program); $violations violations ($changed changed the root-only folder," \
    "$ran ran her script as root, $accepted took her --target, $crashed crashed or hung)"
# Trials in which she never managed a swap would prove nothing.
if [ "$trials" -ge 3 ] && [ "$swaps" -eq 0 ]; then
    echo "race-check.sh: the other user never swapped anything" >&2
    exit 1
fi
[ "$violations" -eq 0 ]
