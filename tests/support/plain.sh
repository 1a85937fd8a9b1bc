#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Runs a test that touches no fixed path, as whatever user starts it: its
# temporary folder is a fresh one of its own, removed afterwards, so tests
# running at once never meet there and nothing stays behind.
# Usage: plain.sh COMMAND [ARGS...]
set -eu

# As root, the tests fill small file systems they mount themselves: a mount
# namespace of the test's own keeps those mounts out of the machine's table.
if [ "$(id -u)" -eq 0 ] && [ -z "${KIPLO_IN_PLAIN_NS:-}" ] && command -v unshare >/dev/null 2>&1; then
    KIPLO_IN_PLAIN_NS=1 exec unshare --mount --propagation private -- sh "$0" "$@"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kiplo-test.XXXXXX")
# As /tmp is: a test that drops its privileges in a child still makes its
# files there and reaches the test's own.
chmod 1777 "$tmp"
cleanup() {
    # Tests leave unreadable folders behind on purpose; a plain user needs
    # the permissions back to remove them.
    chmod -R u+rwX "$tmp" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

set +e
TMPDIR=$tmp "$@"
rc=$?
set -e
exit "$rc"
