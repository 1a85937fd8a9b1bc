#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Fails when a C++ file of the project differs from what clang-format makes of
# it with the project's .clang-format; names each such file. `clang-format -i`
# on those files mends them.
set -eu
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
    echo "format-check.sh: clang-format is missing (scripts/deps.sh installs it)" >&2
    exit 1
fi
bad=""
for f in $(git ls-files '*.cpp' '*.h'); do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
    echo "format-check.sh: not formatted as .clang-format says (run clang-format -i on them):" >&2
    for f in $bad; do echo "  $f" >&2; done
    exit 1
fi
echo "format-check.sh: every C++ file is formatted"
