#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds zlib for a cross target from Debian's source package, for machines
# where the target's multiarch zlib cannot be installed:
#   scripts/cross-zlib.sh TRIPLE PREFIX     (e.g. arm-linux-gnueabihf build-armhf/zlib)
# The source comes from the machine's own archives, read as source archives
# through a private apt state under PREFIX, so the system's apt lists and
# sources stay as they are.
set -euo pipefail
. "$(dirname "$0")/jobs.sh"
jobs=$(fw_jobs)
triple=$1
prefix=$(realpath -m "$2")
work=$prefix.work
rm -rf "$work"
mkdir -p "$work/apt/lists/partial" "$work/apt/parts" "$work/apt/cache" "$work/src"
for f in /etc/apt/sources.list.d/*.sources; do
    if [ -e "$f" ]; then
        sed 's/^Types:.*/Types: deb-src/' "$f"
        echo
    fi
done > "$work/apt/parts/source.sources"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [ -e "$f" ]; then sed -n 's/^deb \(.*\)/deb-src \1/p' "$f"; fi
done > "$work/apt/parts/source.list"
apt=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/apt/parts"
     -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache")
# A suite without sources only leaves its versions out.
apt-get "${apt[@]}" update -qq || true
# A suite may list a version whose files its archive does not hold (a
# security suite behind a mirror): take the first version that downloads.
got=no
for v in $(apt-cache "${apt[@]}" showsrc zlib | sed -n 's/^Version: //p' | sort -ru); do
    if (cd "$work/src" && apt-get "${apt[@]}" source --download-only "zlib=$v" >/dev/null 2>&1); then
        got=yes
        break
    fi
    rm -f "$work/src"/*
done
[ $got = yes ] || { echo "cross-zlib: no zlib source package could be downloaded" >&2; exit 1; }
tar -xf "$work/src"/zlib_*.orig.tar.* -C "$work/src"
cd "$work/src"/zlib-*/
CC=$triple-gcc CFLAGS=-O2 ./configure --prefix="$prefix" --shared >/dev/null
make -j"$jobs" >/dev/null
make install >/dev/null
rm -rf "$work"
echo "cross-zlib: $prefix/lib/libz.so.1 for $triple"
