#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Installs what is missing, builds Kiplo, packs the example in examples/hello into a
# single-file installer, runs it as a user would, and shows its exit code and log.
set -eu
cd "$(dirname "$0")/.."

sh scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build

pack=build/tools/kiplo-pack/kiplo-pack
demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
# The example's program writes what it has to say here: the installer sends a
# program's own output nowhere.
said="$PWD/$demo/hello-said.txt"

echo "== Packing examples/hello (temporary mode: unpack, run hello.sh, remove)"
"$pack" create --quiet --mode temp --exec hello.sh --args "\"$said\"" \
    -o "$demo/hello.pkg" examples/hello
"$pack" list "$demo/hello.pkg"
echo "== Appending the package to the installer: $demo/Setup"
"$pack" append build/src/kiplo "$demo/hello.pkg" -o "$demo/Setup"

echo "== Running $demo/Setup"
set +e
"$demo/Setup"
code=$?
set -e
echo "Exit code: $code"
echo "== What the package's program wrote ($said):"
cat "$said" 2>/dev/null || echo "(nothing: the program did not run)"
echo "== The installer's log (/tmp/__kplog.txt):"
cat /tmp/__kplog.txt
exit "$code"
