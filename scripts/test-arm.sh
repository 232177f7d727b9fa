#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds everything (library, fw_recovery, tools, fwsim, tests) for
# ARM and runs the test suite under qemu user mode (all but the power-loss
# guard's sweeps, which the native suite runs; arm64 also leaves the
# simulator's suite to armhf):
#   scripts/test-arm.sh armhf   the device's 32-bit ARM (build-armhf)
#   scripts/test-arm.sh arm64   64-bit ARM, whose CRC instructions the module
#                               uses (build-arm64)
# Installs what is missing (run as root, or with sudo): the cross compiler,
# qemu, the GoogleTest sources, and the target's zlib and run time through
# Debian's multiarch. The tools the tests run (dd, pv, gzip, lzop,
# mkfs.ext4, the shells) stay the workstation's; only the project's own
# programs are ARM. Programs started by other programs run through
# binfmt_misc, which the script registers qemu with; where it cannot be had,
# the tests that start ARM programs say so and skip.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
jobs=$(fw_jobs)

arch=${1:-armhf}
case "$arch" in
    armhf) triple=arm-linux-gnueabihf qemu=qemu-arm ;;
    arm64) triple=aarch64-linux-gnu qemu=qemu-aarch64 ;;
    *) echo "usage: $0 armhf|arm64" >&2; exit 2 ;;
esac
build=build-$arch
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
started=$SECONDS

# The target's libraries come from Debian's multiarch packages: the tests
# load the target's zlib (the CRC reference), and a complete target run
# time (libc6, libstdc++6 of the same release) keeps one glibc in each
# program. fw_install_deps runs apt-get update when something is missing,
# which a newly added architecture always is. Where multiarch cannot be had
# (or FW_ARM_ZLIB_FROM_SOURCE=1 says so), zlib is built from Debian's
# source package with the cross compiler instead.
tools=("g++-$triple" qemu-user-static binfmt-support googletest)
multiarch=yes
[ -n "${FW_ARM_ZLIB_FROM_SOURCE:-}" ] && multiarch=no
added_arch=no
if [ $multiarch = yes ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "adding the $arch architecture to dpkg"
    if $sudo dpkg --add-architecture "$arch"; then added_arch=yes; else multiarch=no; fi
fi
if [ $multiarch = yes ] && ! fw_install_deps "${tools[@]}" "zlib1g-dev:$arch" "libpng-dev:$arch" \
        "libsodium-dev:$arch" "libstdc++6:$arch"; then
    echo "multiarch packages for $arch cannot be had; zlib is built from source" >&2
    multiarch=no
    if [ $added_arch = yes ]; then
        $sudo dpkg --remove-architecture "$arch" || true
        $sudo apt-get update -qq || true
    fi
fi
# The run time is baked into the tests a build has discovered: a build made
# the other way is made anew.
if [ -e "$build/fw-arm-libraries" ] && [ "$(cat "$build/fw-arm-libraries")" != $multiarch ]; then
    rm -rf "$build"
fi
library_path=
# Without the target's libsodium the build has no signature checks; its
# tests then prove the refusal of a device that trusts keys.
signatures=ON
if [ $multiarch = no ]; then
    signatures=OFF
    fw_install_deps "${tools[@]}"
    library_path=$PWD/$build/zlib/lib
    [ -e "$library_path/libz.so.1" ] || bash scripts/cross-zlib.sh "$triple" "$PWD/$build/zlib"
fi

# binfmt_misc: the kernel hands ARM programs to qemu. A container may have
# the file system unmounted.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
    $sudo mount binfmt_misc -t binfmt_misc "$binfmt" 2>/dev/null || true
fi
if [ -e "$binfmt/register" ]; then
    $sudo update-binfmts --enable "$qemu" 2>/dev/null || $sudo update-binfmts --import "$qemu" || true
fi
if grep -qx enabled "$binfmt/$qemu" 2>/dev/null; then
    echo "binfmt_misc: $qemu registered"
else
    echo "binfmt_misc: $qemu could not be registered; tests that start ARM programs will skip" >&2
fi
installed=$SECONDS

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="cmake/$triple.cmake" -DFW_CROSS_LIBRARY_PATH="$library_path" \
    -DFW_SIGNATURES=$signatures
echo $multiarch > "$build/fw-arm-libraries"
cmake --build "$build" -j"$jobs"
built=$SECONDS

# mkfs.ext4, dumpe2fs and the mtd tools live in sbin.
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
status=0
# The power-loss guard's sweeps are the simulator judging the module's
# order of writes, which no architecture changes; under qemu they take
# minutes. The native suite runs them; every other test runs on armhf, the
# device's architecture. arm64 is here for its CRC instructions and its
# 64-bit build of the module: it runs every suite but the simulator's
# (label sim), which armhf runs.
skip=(-E '^PowerLossSweeps\.')
[ "$arch" = arm64 ] && skip+=(-LE '^sim$')
ctest --test-dir "$build" --output-on-failure -j"$jobs" "${skip[@]}" || status=$?
echo "$arch: packages and binfmt $((installed - started)) s, build $((built - installed)) s," \
     "tests $((SECONDS - built)) s"
exit "$status"
