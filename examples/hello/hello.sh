#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# The example package's program. The installer runs it from the folder it has
# just extracted the package into. Its output is discarded unless the installer
# runs with --show-output; given a file as its first argument, it writes what it
# has to say there instead.
set -eu
here=$(dirname "$0")
say() {
    cat "$here/share/greeting.txt"
    echo "hello.sh ran from $here, beside:"
    (cd "$here" && find . -mindepth 1 | sort | sed 's/^\.\//  /')
}
if [ $# -gt 0 ]; then
    say >"$1"
else
    say
fi
