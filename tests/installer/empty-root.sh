#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Kiplo developers
# SPDX-License-Identifier: MIT
# The self-contained installer in a root that holds nothing but itself, its package, the host's
# files and the mount points a run needs (/tmp, /proc, /dev/null): no /usr, no /lib, no shell.
# A $temp package runs its program there, and an $install package upgrades a host there
# exactly. Runs inside tests/support/private-ns.sh; exit 77 (skipped) when BUILD has no
# self-contained installer (scripts/static-installer.sh BUILD makes it; scripts/test.sh does).
#
#   empty-root.sh BUILD
set -eu
build=$1
static=$build/static/src/kiplo
pack=$build/tools/kiplo-pack/kiplo-pack
hello=$build/tests/installer/static_hello
if [ ! -x "$static" ]; then
    echo "empty-root.sh: SKIPPED: no self-contained installer at $static (scripts/static-installer.sh $build)"
    exit 77
fi
fail() { echo "empty-root.sh: FAILED: $*" >&2; exit 1; }

# Nothing but the kernel: the loader finds no library to load.
ldd "$static" 2>&1 | grep -q "not a dynamic executable" || fail "$(ldd "$static" 2>&1)"

work=$(mktemp -d /tmp/empty-root.XXXXXX)
root=$work/root
make_root() {
    rm -rf "$root"
    mkdir -p "$root/tmp" "$root/proc" "$root/dev" "$root/app"
    : >"$root/dev/null"
    mount --bind /dev/null "$root/dev/null"
    mount -t proc proc "$root/proc"
    cp "$static" "$root/app/Setup"
}
leave_root() {
    umount "$root/proc" "$root/dev/null"
}
in_root() { # runs the installer in the root; its exit code in rc
    rc=0
    chroot "$root" /app/Setup "$@" >"$work/out.txt" 2>&1 || rc=$?
}
show() { cat "$work/out.txt" >&2; cat "$root/tmp/__kplog.txt" >&2 2>/dev/null || true; }

# A $temp package: unpacked into a new temporary folder, its program run, the folder removed.
mkdir -p "$work/temp-tree/bin"
cp "$hello" "$work/temp-tree/bin/hello"
"$pack" create --quiet --mode temp --exec bin/hello -o "$work/temp.pkg" "$work/temp-tree"
make_root
cp "$work/temp.pkg" "$root/app/data.bin"
in_root -- one two
[ "$rc" -eq 0 ] || { show; fail "the \$temp run ended with exit code $rc"; }
[ "$(cat "$root/ran.txt" 2>/dev/null)" = "ran one two" ] || { show; fail "the program did not run, or not with its arguments"; }
left=$(cd "$root/tmp" && ls -A)
[ "$left" = "__kplog.txt" ] || { show; fail "the temporary folder holds more than the log: $left"; }
leave_root

# An $install package over an older version of the host: changed, added and kept files.
new=$work/new
mkdir -p "$new/lib/deep" "$new/share"
printf 'new one\n' >"$new/one.txt"
printf 'new two, longer than before\n' >"$new/lib/two.txt"
printf 'added\n' >"$new/lib/deep/added.txt"
cp "$hello" "$new/share/tool"
"$pack" create --quiet --mode install --version-name Two --version-number 2 --config conf.xml \
    -o "$work/install.pkg" "$new"
make_root
host=/opt/host
mkdir -p "$root$host/lib" "$root/Library/Preferences/Kelvra/Oxa/InstallPath"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<OxaInstallationPath>%s</OxaInstallationPath>\n' \
    "$host" >"$root/Library/Preferences/Kelvra/Oxa/InstallPath/OxaInstallationPath.xml"
printf 'old one\n' >"$root$host/one.txt"
printf 'old two\n' >"$root$host/lib/two.txt"
printf 'kept\n' >"$root$host/lib/kept.txt"
cp "$work/install.pkg" "$root/app/data.bin"
in_root
[ "$rc" -eq 0 ] || { show; fail "the upgrade ended with exit code $rc"; }
for file in one.txt lib/two.txt lib/deep/added.txt share/tool; do
    cmp -s "$new/$file" "$root$host/$file" || { show; fail "$host/$file is not the new version's"; }
done
[ "$(cat "$root$host/lib/kept.txt")" = "kept" ] || fail "a file the package does not name was changed"
leave_root
rm -rf "$work"
echo "empty-root.sh: a \$temp run and an upgrade in an empty root: both whole"
