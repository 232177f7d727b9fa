#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages: built from a scratch copy of the tree (the tree
# itself stays clean), checked by lintian, installed, used, removed.
#   bash scripts/deb.sh        Debian 12, as root (or with sudo); installs what is missing
# The package build skips the test suite (nocheck: CI's first stage runs
# it) and builds with JOBS jobs (default: the number of cores). After the
# install: every program's --version, and the C consumer built against
# /usr through pkg-config and find_package, shared and static, as the
# install test builds it against a moved prefix. The packages are removed
# at the end, also on failure (and also when they were installed before);
# KEEP_DEBS=DIR keeps a copy of the .deb files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=deps.sh
. "$root/scripts/deps.sh"
jobs=$(fw_jobs)
packages=(libfwupgrade0 libfwupgrade-dev fwupgrade-tools fw-recovery)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

version=$(sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' "$root/debian/changelog")
work=$(mktemp -d "${TMPDIR:-/tmp}/fw-deb-XXXXXX")
installed=0
cleanup() {
    if [ $installed = 1 ]; then
        DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq "${packages[@]}" >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The scratch copy: the tree's files as git knows them (tracked, and new
# ones not ignored), so no build folder of the tree goes in.
src=$work/fwupgrade-$version
mkdir -p "$src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
        tar --null -T - -cf -) | tar -xf - -C "$src"
else
    tar -C "$root" --exclude='./build*' -cf - . | tar -xf - -C "$src"
fi

fw_install_deb_deps "$src" nocheck

echo "--- dpkg-buildpackage (nocheck, $jobs jobs)"
started=$SECONDS
(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
    dpkg-buildpackage -us -uc -b -Pnocheck >"$work/build.log" 2>&1) ||
    { tail -n 60 "$work/build.log"; echo "FAIL: dpkg-buildpackage (log above)" >&2; exit 1; }
# A symbols file that no longer matches the library is a failure of
# dh_makeshlibs; new symbols are only reported: show them.
sed -n '/^dpkg-gensymbols: warning/,/^dh_makeshlibs/p' "$work/build.log" | head -n 40
echo "built in $((SECONDS - started)) s:"
(cd "$work" && ls -1 ./*.deb)
if [ -n "${KEEP_DEBS:-}" ]; then
    mkdir -p "$KEEP_DEBS"
    cp "$work"/*.deb "$KEEP_DEBS"/
fi

echo "--- lintian"
# Errors and warnings both fail; the warnings the packaging accepts are
# overridden, each with its reason, in debian/*.lintian-overrides.
changes=$(ls "$work"/*.changes)
# lintian warns of its own running as root; the build is checked as is.
lintian --fail-on error,warning --display-info "$changes" 2>&1 | { grep -v '^running with root privileges' || true; }


echo "--- install"
debs=()
for p in "${packages[@]}"; do
    debs+=("$work/${p}_${version}_"*.deb)
done
installed=1
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null
for p in "${packages[@]}"; do
    fw_have_package "$p" || { echo "FAIL: $p did not install" >&2; exit 1; }
done
for prog in /usr/bin/fwpack /usr/bin/fwinfo /usr/bin/fwsim /usr/bin/fwpicture \
            /usr/sbin/fw_upgrader /usr/sbin/fw_recovery; do
    # fw_recovery --version prints and exits before anything else.
    out=$("$prog" --version)
    [ "$out" = "$(basename "$prog") (fwupgrade) ${version%%-*}" ] || { echo "FAIL: $prog --version: $out" >&2; exit 1; }
done
echo "every program says ${version%%-*}"
for page in fwpack.1 fwinfo.1 fwsim.1 fwpicture.1 fw_upgrader.8 fw_recovery.8; do
    [ -e "/usr/share/man/man${page##*.}/$page.gz" ] || { echo "FAIL: no man page $page" >&2; exit 1; }
done
[ -e /usr/share/bash-completion/completions/fwsim ] || { echo "FAIL: no bash completion" >&2; exit 1; }

echo "--- the C consumer against /usr"
mkdir "$work/consumer"
sh "$root/tests/install/consume.sh" cmake cc "$root/tests/install/consumer" "$work/consumer"
echo "Debian packages built, clean by lintian, installed and used"
