#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Runs a test in private mount and network namespaces with empty tmpfs over
# /tmp, /Library and /var/lib/kiplo, so the fixed paths of the installer never touch the real
# machine, and display numbers, abstract sockets and ports are the test's own.
# Usage: private-ns.sh KEEP_DIR... -- COMMAND [ARGS...]
# Each KEEP_DIR (the source and build trees) stays reachable even when it
# lies below /tmp.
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
    keep="$keep $(readlink -f "$1")"
    shift
done
[ "${1:-}" = "--" ] && shift

# The old /tmp stays reachable at /mnt inside this namespace only.
mount --bind /tmp /mnt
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

for dir in $keep; do
    case "$dir" in
    /tmp/*)
        mkdir -p "$dir"
        mount --bind "/mnt/${dir#/tmp/}" "$dir"
        ;;
    esac
done

unset TMPDIR
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
exec "$@"
