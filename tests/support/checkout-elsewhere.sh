#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Runs a test with a build tree of its own below PARENT (/tmp, /var/tmp: where a checkout
# may lie, and where tests mount and tidy), and fails when the test hid or removed
# anything of that tree: tests must remove only what they made.
# Usage: checkout-elsewhere.sh PARENT BINARY_DIR -- COMMAND [ARGS...]
#   The tree holds BINARY_DIR's installer and packer at their relative paths and a
#   file of its own; "{}" in an argument of COMMAND stands for the tree's path.
set -eu

parent=$1
binary=$2
shift 2
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: checkout-elsewhere.sh PARENT BINARY_DIR -- COMMAND [ARGS...]" >&2; exit 2; }

tree=$(mktemp -d "$parent/kiplo-elsewhere.XXXXXX")
trap 'rm -rf "$tree"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
for program in src/kiplo tools/kiplo-pack/kiplo-pack; do
    mkdir -p "$tree/$(dirname "$program")"
    cp -p "$binary/$program" "$tree/$program"
done
echo "made by checkout-elsewhere.sh" >"$tree/sentinel"

for arg do
    shift
    done_part=""
    while :; do
        case "$arg" in
        *"{}"*)
            done_part="$done_part${arg%%\{\}*}$tree"
            arg=${arg#*\{\}}
            ;;
        *) break ;;
        esac
    done
    set -- "$@" "$done_part$arg"
done

rc=0
"$@" || rc=$?
if [ ! -f "$tree/sentinel" ] || [ ! -x "$tree/src/kiplo" ]; then
    echo "checkout-elsewhere.sh: the test removed files of the tree $tree, which it did not make" >&2
    [ "$rc" -ne 0 ] || rc=1
fi
exit "$rc"
