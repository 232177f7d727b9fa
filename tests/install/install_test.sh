#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix, moves the tree elsewhere (the
# pkg-config file and the CMake package must not care) and builds a small C
# program against it four ways: pkg-config and find_package, each with the
# shared and the static library; each program runs (consume.sh), and so does the whole upgrade's C user.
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
# no device program unless the build was told to install them.
expected=include/fwupgrade.h
[ -e "$BUILD/tools/fwpack" ] && expected="$expected bin/fwpack"
[ -e "$BUILD/tools/fwpicture" ] && expected="$expected bin/fwpicture"
[ -e "$BUILD/tools/fwpack" ] && expected="$expected share/bash-completion/completions/fwpack"
[ -e "$BUILD/sim/fwsim" ] && expected="$expected share/bash-completion/completions/fwsim"
[ "${FW_EXPECT_DOCS:-ON}" = ON ] && expected="$expected ${FW_DOC_DIR:-share/doc/fwupgrade}/package-format.md"
for f in $expected; do
    [ -e "$P/$f" ] || fail "$f not installed"
done
# The public header alone: no internal header to include by accident.
installed_headers=$(cd "$P/include" && find . ! -name . | sort | tr '\n' ' ')
[ "$installed_headers" = "./fwupgrade.h " ] || fail "include/ holds more than fwupgrade.h: $installed_headers"
[ -e "$LIBDIR/libfwupgrade.a" ] && [ -e "$LIBDIR/libfwupgrade.so" ] || fail "libraries not in $LIBDIR"
if [ "${FW_EXPECT_DEVICE_PROGRAMS:-OFF}" = ON ]; then
    # Configured with FW_INSTALL_DEVICE_PROGRAMS (as the Debian packages are).
    [ -x "$P/sbin/fw_recovery" ] || fail "FW_INSTALL_DEVICE_PROGRAMS is on but a plain install has no fw_recovery"
else
    [ ! -e "$P/sbin/fw_recovery" ] && [ ! -e "$P/sbin/fw_upgrader" ] || fail "a plain install put a device program in sbin"
fi
# The device component brings them.
"$CMAKE" --install "$BUILD" --prefix "$WORK/device" --component device >/dev/null
[ -x "$WORK/device/sbin/fw_recovery" ] || fail "--component device did not install fw_recovery"
if [ -e "$BUILD/tools/fw_upgrader" ]; then
    [ -x "$WORK/device/sbin/fw_upgrader" ] || fail "--component device did not install fw_upgrader"
fi

# pkg-config and find_package, from the moved tree, shared and static.
sh "$(dirname "$0")/consume.sh" "$CMAKE" "$CC" "$CONSUMER" "$WORK" "$P" "$LIBDIR"
