#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# Installs what is missing, builds Kiplo, packs the example in examples/hello into a
# single-file installer, runs it as a user would, and shows its output, exit code and log.
# The installer writes its log to /tmp/__kplog.txt and unpacks into /tmp: the demo runs in a
# private mount namespace with a /tmp of its own (as root, like the tests), so nothing of it
# touches the machine's /tmp; the log is copied to build/demo/__kplog.txt.
set -eu
cd "$(dirname "$0")/.."

demo=build/demo

# Inside the namespace: the run itself.
if [ -n "${KIPLO_IN_PRIVATE_NS:-}" ]; then
    echo "== Running $demo/Setup --show-output"
    set +e
    "$demo/Setup" --show-output
    code=$?
    set -e
    echo "Exit code: $code"
    echo "== The installer's log (/tmp/__kplog.txt, kept as $demo/__kplog.txt):"
    cp /tmp/__kplog.txt "$demo/__kplog.txt"
    cat "$demo/__kplog.txt"
    exit "$code"
fi

sh scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build

pack=build/tools/kiplo-pack/kiplo-pack
rm -rf "$demo"
mkdir -p "$demo"

echo "== Packing examples/hello (temporary mode: unpack, run hello.sh, remove)"
"$pack" create --quiet --mode temp --exec hello.sh -o "$demo/hello.pkg" examples/hello
"$pack" list "$demo/hello.pkg"
echo "== Building the self-contained installer (once per machine, Qt is built statically for it)"
installer=$(sh scripts/static-installer.sh build)
echo "== Appending the package to the installer: $demo/Setup"
"$pack" append "$installer" "$demo/hello.pkg" -o "$demo/Setup"

if [ "$(id -u)" -ne 0 ]; then
    echo "main.sh: $demo/Setup is made; running it needs root, for a private /tmp in which" \
        "the demo leaves nothing on this machine" >&2
    exit 1
fi
echo "== In a private mount namespace: /tmp is a tmpfs of its own"
exec sh tests/support/private-ns.sh "$PWD" -- sh scripts/main.sh
