#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Runs one installer case in a mount namespace of its own: empty tmpfs over /tmp
# and /Library, the case folder kept at its own path, then the installer as a
# user starts it. Leaves exit-code, stdout.txt, stderr.txt, log.txt and
# tmp-listing.txt in the case folder.
# Usage: run-case.sh CASE_DIR
#   CASE_DIR/setup.sh (optional) is sourced inside the namespace before the run;
#     it may mount over any folder, the case folder stays reachable;
#   CASE_DIR/run.sh (optional) replaces the plain run and must set `rc`;
#   CASE_DIR/after.sh (optional) is sourced after the run, before the namespace ends;
#     `listing_beside_case FOLDER` lists what FOLDER holds, the way to the case left out.
set -eu

if [ -z "${KIPLO_IN_CASE_NS:-}" ]; then
    KIPLO_IN_CASE_NS=1 exec unshare --mount --propagation private -- sh "$0" "$@"
fi

KCASE=$(readlink -f "$1")
export KCASE

# The case folder may lie below /tmp (a build tree there): keep it reachable
# through /mnt, which only this namespace sees, and put it back at its own path.
mount --bind "$KCASE" /mnt
mount -t tmpfs -o mode=1777,size=512m kiplo-case-tmp /tmp
mount -t tmpfs -o mode=0755,size=64m kiplo-case-library /Library
case "$KCASE" in
/tmp/* | /Library/*)
    mkdir -p "$KCASE"
    mount --bind /mnt "$KCASE"
    ;;
esac
unset TMPDIR

# What a folder holds (find -xdev, the folder itself left out), but the
# folders on the way to the case, for a case folder that lies below it.
listing_beside_case() {
    find "$1" -mindepth 1 -xdev | while IFS= read -r entry; do
        case "$KCASE/" in
        "$entry"/*) ;;
        *) printf '%s\n' "$entry" ;;
        esac
    done
}

cd /
if [ -f "$KCASE/setup.sh" ]; then
    . "$KCASE/setup.sh"
fi
# A setup that mounts over a folder holding the case (a tmpfs over /var/tmp
# for a build tree there) hides it: it comes back at its own path.
if ! [ "$KCASE" -ef /mnt ]; then
    mkdir -p "$KCASE"
    mount --bind /mnt "$KCASE"
fi

set +e
if [ -f "$KCASE/run.sh" ]; then
    . "$KCASE/run.sh"
else
    "$KCASE/app/Kiplo" </dev/null >"$KCASE/stdout.txt" 2>"$KCASE/stderr.txt"
    rc=$?
fi
set -e
echo "$rc" >"$KCASE/exit-code"

if [ -f /tmp/__kplog.txt ]; then
    cp /tmp/__kplog.txt "$KCASE/log.txt"
fi
# A case folder below /tmp is another file system here: not listed beyond its own path.
find /tmp -xdev >"$KCASE/tmp-listing.txt"
if [ -f "$KCASE/after.sh" ]; then
    . "$KCASE/after.sh"
fi
