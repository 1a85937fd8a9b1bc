#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Runs a test in private mount and network namespaces with empty tmpfs over
# /tmp, /Library and /var/lib/kiplo, so the fixed paths of the installer never touch the real
# machine, and display numbers, abstract sockets and ports are the test's own.
# Usage: private-ns.sh KEEP_DIR... -- COMMAND [ARGS...]
# Each KEEP_DIR (the source and build trees) stays reachable at its own path
# even when it lies below one of those folders.
set -eu

if [ -z "${KIPLO_IN_PRIVATE_NS:-}" ]; then
    if ! command -v unshare >/dev/null 2>&1; then
        echo "private-ns.sh: unshare is missing (util-linux); refusing to run outside a private namespace" >&2
        exit 1
    fi
    KIPLO_IN_PRIVATE_NS=1 exec unshare --mount --net --propagation private -- sh "$0" "$@"
fi

# A new network namespace starts with its loopback down; tests listen there.
ip link set lo up

keep=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    dir=$(readlink -f "$1")
    case "$dir" in
    /mnt | /mnt/*)
        echo "private-ns.sh: $dir lies below /mnt, where this namespace keeps its folders: move it" >&2
        exit 1
        ;;
    esac
    keep="$keep$dir
"
    shift
done
# One folder a line: a path may hold blanks.
newline="
"
IFS=$newline
[ "${1:-}" = "--" ] && shift

# Each KEEP_DIR stays reachable at /mnt/N, in this namespace only, for when a
# tmpfs below hides it (a checkout under /tmp, say).
mount -t tmpfs -o mode=0700,size=1m kiplo-keep /mnt
n=0
for dir in $keep; do
    n=$((n + 1))
    mkdir "/mnt/$n"
    mount --bind "$dir" "/mnt/$n"
done

mount -t tmpfs -o mode=1777,size=4g kiplo-tmp /tmp
# The one thing a test leaves on the machine: an empty /Library to mount over.
# Tests start at once and all find it missing, hence -p: whoever loses the race
# is content with the winner's folder.
mkdir -p /Library
mount -t tmpfs -o mode=0755,size=256m kiplo-library /Library
# Root's folder of journals that cannot be kept beside their host: the test's own, like
# /Library, made once as a point to mount over.
mkdir -p /var/lib/kiplo
mount -t tmpfs -o mode=0700,size=64m kiplo-state /var/lib/kiplo

# Whatever the tmpfs above hid comes back at its own path. A test that tidies
# /tmp must still remove only what it made: below these paths is the real disk.
n=0
for dir in $keep; do
    n=$((n + 1))
    if ! [ "$dir" -ef "/mnt/$n" ]; then
        mkdir -p "$dir"
        mount --bind "/mnt/$n" "$dir"
    fi
done

unset TMPDIR
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
exec "$@"
