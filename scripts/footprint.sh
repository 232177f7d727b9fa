#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The project's footprint: stripped sizes of fw_recovery and
# libfwupgrade.so for x86-64 and for the device's 32-bit ARM (armhf, when
# its cross compiler is installed: scripts/test-arm.sh armhf installs it;
# with and without signatures, and the libsodium they need),
# and the peak resident memory of a progress-mode verification of a 512 MiB
# package (fwinfo) and of a simulated recovery (fwsim).
#   bash scripts/footprint.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
jobs=$(fw_jobs)
fw_install_deps time binutils-arm-linux-gnueabihf

native=build-footprint
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DFW_BUILD_TESTS=OFF -DFW_BUILD_DOCS=OFF >/dev/null
cmake --build "$native" -j"$jobs" --target fw_recovery fwupgrade_shared fwinfo fwpack fwsim >/dev/null

stripped_size() {  # STRIP FILE
    local copy
    copy=$(mktemp)
    "$1" -o "$copy" "$2"
    stat -c %s "$copy"
    rm -f "$copy"
}
kib() { echo "$(( ($1 + 1023) / 1024 )) KiB ($1 bytes)"; }

echo "stripped sizes"
echo "  x86-64 fw_recovery       $(kib "$(stripped_size strip "$native/fw_recovery")")"
echo "  x86-64 libfwupgrade.so   $(kib "$(stripped_size strip "$native/libfwupgrade.so")")"
if command -v arm-linux-gnueabihf-g++ >/dev/null; then
    # With signatures when the target's libsodium is there (scripts/test-arm.sh
    # armhf adds it), and always without, to show what they cost.
    builds=(OFF)
    fw_have_package libsodium-dev:armhf && builds=(ON OFF)
    for signatures in "${builds[@]}"; do
        arm=build-footprint-armhf
        [ "$signatures" = OFF ] && arm=build-footprint-armhf-nosig
        cmake -S . -B "$arm" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
            -DFW_BUILD_TESTS=OFF -DFW_BUILD_TOOLS=OFF -DFW_BUILD_SIM=OFF -DFW_BUILD_DOCS=OFF \
            -DFW_SIGNATURES="$signatures" >/dev/null
        cmake --build "$arm" -j"$jobs" --target fw_recovery fwupgrade_shared >/dev/null
        size=$(stripped_size arm-linux-gnueabihf-strip "$arm/fw_recovery")
        label="signatures $([ "$signatures" = ON ] && echo on || echo off)"
        echo "  armhf  fw_recovery       $(kib "$size")   ($label)   target <= 256 KiB: $([ "$size" -le 262144 ] && echo ok || echo MISSED)"
        echo "  armhf  libfwupgrade.so   $(kib "$(stripped_size arm-linux-gnueabihf-strip "$arm/libfwupgrade.so")")   ($label)"
    done
    if [ "${#builds[@]}" -eq 2 ]; then
        # Signatures link the device's shared libsodium besides.
        sodium=$(readlink -f /usr/lib/arm-linux-gnueabihf/libsodium.so)
        echo "  armhf  libsodium (shared, needed with signatures)  $(kib "$(stripped_size arm-linux-gnueabihf-strip "$sodium")")"
    else
        echo "  armhf: no libsodium-dev:armhf, signatures not built (bash scripts/test-arm.sh armhf adds it)"
    fi
else
    echo "  armhf: no arm-linux-gnueabihf-g++ (bash scripts/test-arm.sh armhf installs it)"
fi

data=$native/footprint-data
mkdir -p "$data"
if [ ! -f "$data/pkg512.bin" ]; then
    for i in 0 1 2 3; do head -c $((128 * 1024 * 1024 - 1024)) /dev/urandom > "$data/img$i"; done
    "$native/tools/fwpack" -o "$data/pkg512.bin" "$data"/img? >/dev/null
    rm -f "$data"/img?
fi
head -c $((4 * 1024 * 1024)) /dev/urandom > "$data/uImage"
"$native/tools/fwpack" -o "$data/small.bin" "$data/uImage" >/dev/null

peak() {  # COMMAND... : the peak resident set of the command, in KiB
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}
echo "peak resident memory"
echo "  progress-mode verification of 512 MiB (fwinfo)   $(peak "$native/tools/fwinfo" "$data/pkg512.bin") KiB"
echo "  progress-mode verification of 4 MiB (fwinfo)     $(peak "$native/tools/fwinfo" "$data/small.bin") KiB"
echo "  simulated recovery of a 4 MiB kernel (fwsim)     $(peak "$native/sim/fwsim" recovery "$data/small.bin") KiB"
