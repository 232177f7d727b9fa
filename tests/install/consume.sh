#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the small C consumer four ways against an installed module and
# runs each program: pkg-config and find_package, each with the shared and
# the static library. The whole upgrade's C user (tests/c/upgrade_user.c)
# is built and run the same four ways, in its mode that needs no device.
#   consume.sh CMAKE C_COMPILER CONSUMER_DIR WORK [PREFIX LIBDIR]
# With PREFIX and LIBDIR: a tree installed there (pkg-config and CMake
# told where; the shared library found through LD_LIBRARY_PATH). Without
# them: the system's own /usr, as a distribution package installs it, found
# by pkg-config's and CMake's default search alone.
set -eu
CMAKE=$1 CC=$2 CONSUMER=$3 WORK=$4 PREFIX=${5:-} LIBDIR=${6:-}
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ -n "$PREFIX" ]; then
    # The system's own .pc files (libsodium) stay reachable, none of the
    # build tree's. A cross build names the target's (FW_SYSTEM_PC_PATH,
    # from its toolchain).
    system_pc=${FW_SYSTEM_PC_PATH:-$(pkg-config --variable pc_path pkg-config 2>/dev/null || true)}
    export PKG_CONFIG_PATH="$LIBDIR/pkgconfig" PKG_CONFIG_LIBDIR="$LIBDIR/pkgconfig${system_pc:+:$system_pc}"
    cmake_prefix="-DCMAKE_PREFIX_PATH=$PREFIX"
    run_path=$LIBDIR
else
    LIBDIR=$(cd "$(pkg-config --variable=pcfiledir fwupgrade)/.." && pwd)
    cmake_prefix=
    run_path=
fi

check_run() {  # NAME PROGRAM [LD_LIBRARY_PATH]
    out=$(LD_LIBRARY_PATH=${3:-} "$2") || fail "$1: exit status $? ($out)"
    case $out in "fwupgrade "*) ;; *) fail "$1 printed: $out" ;; esac
    echo "$1: $out"
}
UPGRADE_USER=$CONSUMER/../../c/upgrade_user.c
check_upgrade_user() {  # NAME PROGRAM [LD_LIBRARY_PATH]
    out=$(LD_LIBRARY_PATH=${3:-} "$2" 2>&1) || fail "$1: exit status $? ($out)"
    echo "$1: $(echo "$out" | tail -n 1)"
}
not_needed() {  # NAME PROGRAM: the program does not load libfwupgrade.so
    if readelf -d "$2" | grep -q 'NEEDED.*libfwupgrade'; then fail "$1 needs libfwupgrade.so"; fi
}

case $(pkg-config --variable=prefix fwupgrade) in
    '${pcfiledir}'*|"$LIBDIR/pkgconfig/"*) ;;
    *) fail "fwupgrade.pc has a fixed prefix: $(pkg-config --variable=prefix fwupgrade)" ;;
esac
CFLAGS=$(pkg-config --cflags fwupgrade)
# shellcheck disable=SC2086
"$CC" -Wall -Werror -o "$WORK/pc_shared" "$CONSUMER/consumer.c" $CFLAGS $(pkg-config --libs fwupgrade)
check_run "pkg-config, shared" "$WORK/pc_shared" "$run_path"
# shellcheck disable=SC2086
"$CC" -std=c11 -Wall -Werror -o "$WORK/pc_upgrade_shared" "$UPGRADE_USER" $CFLAGS $(pkg-config --libs fwupgrade)
check_upgrade_user "upgrade user, pkg-config, shared" "$WORK/pc_upgrade_shared" "$run_path"
# The archive beside the shared library is taken by its file name; the
# C++ runtime and threads come from Libs.private.
STATIC_LIBS=$(pkg-config --static --libs fwupgrade | sed 's/-lfwupgrade\b/-l:libfwupgrade.a/')
# shellcheck disable=SC2086
"$CC" -Wall -Werror -o "$WORK/pc_static" "$CONSUMER/consumer.c" $CFLAGS $STATIC_LIBS
not_needed "pkg-config, static" "$WORK/pc_static"
check_run "pkg-config, static" "$WORK/pc_static"
# shellcheck disable=SC2086
"$CC" -std=c11 -Wall -Werror -o "$WORK/pc_upgrade_static" "$UPGRADE_USER" $CFLAGS $STATIC_LIBS
not_needed "upgrade user, pkg-config, static" "$WORK/pc_upgrade_static"
check_upgrade_user "upgrade user, pkg-config, static" "$WORK/pc_upgrade_static"

# find_package, in a C-only project.
# shellcheck disable=SC2086
"$CMAKE" -S "$CONSUMER" -B "$WORK/consumer" -DCMAKE_C_COMPILER="$CC" $cmake_prefix \
    -DCMAKE_C_FLAGS="-Wall -Werror" >"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; fail "configure"; }
"$CMAKE" --build "$WORK/consumer" >"$WORK/build.log" 2>&1 || { cat "$WORK/build.log"; fail "build"; }
check_run "find_package, shared" "$WORK/consumer/consumer_shared" "$run_path"
not_needed "find_package, static" "$WORK/consumer/consumer_static"
check_run "find_package, static" "$WORK/consumer/consumer_static"
check_upgrade_user "upgrade user, find_package, shared" "$WORK/consumer/upgrade_user_shared" "$run_path"
not_needed "upgrade user, find_package, static" "$WORK/consumer/upgrade_user_static"
check_upgrade_user "upgrade user, find_package, static" "$WORK/consumer/upgrade_user_static"
echo "installed module usable four ways"
