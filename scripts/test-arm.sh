#!/usr/bin/env bash
# Cross-builds everything (library, fw_recovery, tools, fwsim, tests) for
# ARM and runs the whole test suite under qemu user mode:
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
# which a newly added architecture always is.
if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "adding the $arch architecture to dpkg"
    $sudo dpkg --add-architecture "$arch"
fi
fw_install_deps "g++-$triple" qemu-user-static binfmt-support googletest \
    "zlib1g-dev:$arch" "libstdc++6:$arch"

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
    -DCMAKE_TOOLCHAIN_FILE="cmake/$triple.cmake"
cmake --build "$build" -j"$(nproc)"
built=$SECONDS

# mkfs.ext4, dumpe2fs and the mtd tools live in sbin.
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=$?
echo "$arch: packages and binfmt $((installed - started)) s, build $((built - installed)) s," \
     "tests $((SECONDS - built)) s"
exit "$status"
