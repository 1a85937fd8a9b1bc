#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# The example package's program. The installer runs it from the folder it has
# just extracted the package into and sends its output nowhere, so it writes
# what it has to say into the file named by its first argument.
set -eu
here=$(dirname "$0")
said=${1:?usage: hello.sh FILE-TO-WRITE}
{
    cat "$here/share/greeting.txt"
    echo "hello.sh ran from $here, beside:"
    (cd "$here" && find . -mindepth 1 | sort | sed 's/^\.\//  /')
} >"$said"
