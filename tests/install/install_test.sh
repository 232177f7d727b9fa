#!/bin/sh
# Installs the build into a temporary prefix, moves the tree elsewhere (the
# pkg-config file and the CMake package must not care) and builds a small C
# program against it four ways: pkg-config and find_package, each with the
# shared and the static library; each program runs. The whole upgrade's C
# user (tests/c/upgrade_user.c) is built and run the same four ways, in its
# mode that needs no device.
#   install_test.sh CMAKE BUILD_DIR C_COMPILER CONSUMER_DIR
set -eu
CMAKE=$1 BUILD=$2 CC=$3 CONSUMER=$4
WORK=$(mktemp -d "${TMPDIR:-/tmp}/fw-install-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$CMAKE" --install "$BUILD" --prefix "$WORK/staged" >/dev/null
mv "$WORK/staged" "$WORK/prefix"
P=$WORK/prefix
LIBDIR=$(dirname "$(find "$P" -name fwupgrade.pc)")/..
LIBDIR=$(cd "$LIBDIR" && pwd)

# A plain install: library, header, tools, docs (as far as they are built);
# no device program.
expected=include/fwupgrade.h
[ -e "$BUILD/tools/fwpack" ] && expected="$expected bin/fwpack"
[ -e "$BUILD/tools/fwpicture" ] && expected="$expected bin/fwpicture"
[ -e "$BUILD/tools/fwpack" ] && expected="$expected share/bash-completion/completions/fwpack"
[ -e "$BUILD/sim/fwsim" ] && expected="$expected share/bash-completion/completions/fwsim"
[ "${FW_EXPECT_DOCS:-ON}" = ON ] && expected="$expected share/doc/fwupgrade/package-format.md"
for f in $expected; do
    [ -e "$P/$f" ] || fail "$f not installed"
done
# The public header alone: no internal header to include by accident.
installed_headers=$(cd "$P/include" && find . ! -name . | sort | tr '\n' ' ')
[ "$installed_headers" = "./fwupgrade.h " ] || fail "include/ holds more than fwupgrade.h: $installed_headers"
[ -e "$LIBDIR/libfwupgrade.a" ] && [ -e "$LIBDIR/libfwupgrade.so" ] || fail "libraries not in $LIBDIR"
[ ! -e "$P/sbin/fw_recovery" ] && [ ! -e "$P/sbin/fw_upgrader" ] || fail "a plain install put a device program in sbin"
# The device component brings them.
"$CMAKE" --install "$BUILD" --prefix "$WORK/device" --component device >/dev/null
[ -x "$WORK/device/sbin/fw_recovery" ] || fail "--component device did not install fw_recovery"
if [ -e "$BUILD/tools/fw_upgrader" ]; then
    [ -x "$WORK/device/sbin/fw_upgrader" ] || fail "--component device did not install fw_upgrader"
fi

UPGRADE_USER=$CONSUMER/../../c/upgrade_user.c
check_upgrade_user() {  # NAME PROGRAM [LD_LIBRARY_PATH]
    out=$(LD_LIBRARY_PATH=${3:-} "$2" 2>&1) || fail "$1: exit status $? ($out)"
    echo "$1: $(echo "$out" | tail -n 1)"
}
check_run() {  # NAME PROGRAM [LD_LIBRARY_PATH]
    out=$(LD_LIBRARY_PATH=${3:-} "$2") || fail "$1: exit status $? ($out)"
    case $out in "fwupgrade "*) ;; *) fail "$1 printed: $out" ;; esac
    echo "$1: $out"
}
not_needed() {  # NAME PROGRAM: the program does not load libfwupgrade.so
    if readelf -d "$2" | grep -q 'NEEDED.*libfwupgrade'; then fail "$1 needs libfwupgrade.so"; fi
}

# pkg-config, from the moved tree; the system's own .pc files (libsodium)
# stay reachable, none of the build tree's.
# A cross build names the target's (FW_SYSTEM_PC_PATH, from its toolchain).
system_pc=${FW_SYSTEM_PC_PATH:-$(pkg-config --variable pc_path pkg-config 2>/dev/null || true)}
export PKG_CONFIG_PATH="$LIBDIR/pkgconfig" PKG_CONFIG_LIBDIR="$LIBDIR/pkgconfig${system_pc:+:$system_pc}"
case $(pkg-config --variable=prefix fwupgrade) in
    '${pcfiledir}'*|"$LIBDIR/pkgconfig/"*) ;;
    *) fail "fwupgrade.pc has a fixed prefix: $(pkg-config --variable=prefix fwupgrade)" ;;
esac
CFLAGS=$(pkg-config --cflags fwupgrade)
# shellcheck disable=SC2086
"$CC" -Wall -Werror -o "$WORK/pc_shared" "$CONSUMER/consumer.c" $CFLAGS $(pkg-config --libs fwupgrade)
check_run "pkg-config, shared" "$WORK/pc_shared" "$LIBDIR"
# shellcheck disable=SC2086
"$CC" -std=c11 -Wall -Werror -o "$WORK/pc_upgrade_shared" "$UPGRADE_USER" $CFLAGS $(pkg-config --libs fwupgrade)
check_upgrade_user "upgrade user, pkg-config, shared" "$WORK/pc_upgrade_shared" "$LIBDIR"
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

# find_package, from the moved tree, in a C-only project.
"$CMAKE" -S "$CONSUMER" -B "$WORK/consumer" -DCMAKE_C_COMPILER="$CC" -DCMAKE_PREFIX_PATH="$P" \
    -DCMAKE_C_FLAGS="-Wall -Werror" >"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; fail "configure"; }
"$CMAKE" --build "$WORK/consumer" >"$WORK/build.log" 2>&1 || { cat "$WORK/build.log"; fail "build"; }
check_run "find_package, shared" "$WORK/consumer/consumer_shared" "$LIBDIR"
not_needed "find_package, static" "$WORK/consumer/consumer_static"
check_run "find_package, static" "$WORK/consumer/consumer_static"
check_upgrade_user "upgrade user, find_package, shared" "$WORK/consumer/upgrade_user_shared" "$LIBDIR"
not_needed "upgrade user, find_package, static" "$WORK/consumer/upgrade_user_static"
check_upgrade_user "upgrade user, find_package, static" "$WORK/consumer/upgrade_user_static"
echo "installed tree usable four ways"
