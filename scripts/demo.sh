#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job on a fresh Debian 12 machine (as root): installs what is
# missing, builds fwpack and fwsim, makes a sample firmware package (a
# kernel of a realistic size and a second image) and runs the recovery on
# the simulated eMMC device, printing the program's output and the report.
#
#   bash scripts/demo.sh [fwsim options...]     e.g. --fault no-card
#   bash scripts/demo.sh upgrade [emmc|nand] [fwsim options...]
#
# The second form builds an upgrade package for the layout from a manifest
# (real ext4 images for the eMMC "platform" and "opt", UBI images for the
# NAND "platform" and "rw") and runs a whole upgrade on the simulated
# device with "fwsim upgrade".
#
# BUILD_DIR (default build-demo, relative to the checkout or absolute) is
# the build directory; NO_BUILD=1 takes the fwpack and fwsim already built
# there and installs nothing; KEEP=1 keeps the sample package, the picture
# PNG and the device tree. PACKAGE_ONLY=FILE makes the package as FILE and
# runs nothing (the power-loss sweeps take the demo's packages so).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh

build=${BUILD_DIR:-build-demo}
if [ "${NO_BUILD:-0}" = 1 ]; then
    # The programs already built in BUILD_DIR, as they are (the README's
    # sample is checked this way).
    [ -x "$build/tools/fwpack" ] && [ -x "$build/sim/fwsim" ] || { echo "no fwpack and fwsim in $build" >&2; exit 2; }
fi
need=(cmake make g++ pv lzop gzip e2fsprogs coreutils mtd-utils)
[ "${NO_BUILD:-0}" = 1 ] && need=()
missing=()
for p in ${need[@]+"${need[@]}"}; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${NO_BUILD:-0}" != 1 ]; then
    echo "== building fwpack and fwsim in $build"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j"$(fw_jobs)" --target fwpack fwsim >/dev/null
fi
# Relative to the checkout or absolute; from here on always absolute, since
# the upgrade form works in another directory.
build=$(cd "$build" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/fwdemo-XXXXXX")
keep=()
if [ "${KEEP:-0}" = 1 ]; then
    echo "== keeping $work: pkg.bin, device/ (the device tree), picture.png"
    keep=(--root "$work/device" --picture-png "$work/picture.png")
else
    trap 'rm -rf "$work"' EXIT
fi

# kernel_image FILE SIZE: a kernel of SIZE bytes in all as the boot loader
# takes it, random data behind mkimage's 64-byte image header.
kernel_image() {
    head -c $(($2 - 64)) /dev/urandom > "$1.data"
    mkimage -A arm -O linux -T kernel -C none -a 0x80008000 -e 0x80008000 -n kernel -d "$1.data" "$1" >/dev/null
    rm -f "$1.data"
}

mode=recovery layout=emmc
if [ "${1:-}" = upgrade ]; then
    mode=upgrade
    shift
    case "${1:-}" in emmc|nand) layout=$1; shift ;; esac
fi

if [ "$mode" = upgrade ]; then
    echo "== making an upgrade package for the $layout layout: $work/pkg.bin"
    cd "$work"
    "$build/sim/fwsim" imagetab --layout "$layout" > imagetab
    # KERNEL_BYTES: the kernel's length with its header (eMMC: the boot block
    # post-procedure's fixed record is 6836 blocks, 3500032 bytes).
    kernel_image uImage "${KERNEL_BYTES:-$((3 * 1024 * 1024 + 123))}"
    if [ "$layout" = emmc ]; then
        # Root filesystem of an official release, and the optional software
        # with its default preferences and board version.
        mkdir -p platform/etc opt/pref/default opt/etc
        echo 1 > platform/etc/sysassert_enable
        echo 1 > platform/etc/watchdog_enable
        head -c 4096 /dev/urandom > opt/pref/default/pref.bin
        echo 3 > opt/etc/bd.conf
        # PLATFORM_MB: the root filesystem's size (the partition holds 64).
        mkfs.ext4 -q -F -d platform platform.img "${PLATFORM_MB:-8}M"
        mkfs.ext4 -q -F -d opt opt.img 4M
        head -c $((40 * 1024)) /dev/urandom > bootloader.bin
        head -c $((256 * 1024)) /dev/urandom > rom.bin
        # The preference partitions, which the upgrade preserves: their
        # post-procedures wipe pref and restore its backups from RAM.
        for p in pref pref_default adj; do head -c 4096 /dev/urandom > $p.bin; done
        printf '%s\n' "uImage uImage 4.19" "bootloader.bin bootloader.bin 2.1" "platform.img platform.img 1.0" \
            "opt.img opt.img 1.0" "rom.bin rom.bin 1.0" "pref.bin pref.bin 1.0" \
            "pref_default.bin pref_default.bin 1.0" "adj.bin adj.bin 1.0" > manifest
    else
        head -c 20000 /dev/urandom > ipl.bin
        # PNLBL_BYTES: the boot loader's length (the device's table records 40960).
        head -c "${PNLBL_BYTES:-50001}" /dev/urandom > pnlbl.bin
        printf '%s\n' "uImage uImage 4.19" "ipl.bin ipl.bin 1.0" "pnlbl.bin pnlbl.bin 1.0" > manifest
        # The UBI partitions, one UBIFS volume each.
        for vol in platform rw; do
            mkdir -p "$vol.tree"
            echo "$vol" > "$vol.tree/$vol.txt"
            mkfs.ubifs -r "$vol.tree" -m 2048 -e 126976 -c 24 -o "$vol.ubifs"
            # The volume is as large as its image (autoresize grows it to the
            # partition on the device); ubinize warns when vol_size is left out.
            printf '[v]\nmode=ubi\nimage=%s.ubifs\nvol_id=0\nvol_type=dynamic\nvol_size=%s\nvol_name=%s\nvol_flags=autoresize\n' \
                "$vol" "$(wc -c < "$vol.ubifs")" "$vol" > "$vol.ini"
            ubinize -o "$vol.img" -m 2048 -p 128KiB "$vol.ini"
            echo "$vol.img $vol.img 1.0" >> manifest
        done
    fi
    cd "$OLDPWD"
    # The package is of the project the layout's device expects.
    project=K3
    [ "$layout" = nand ] && project=K3N
    "$build/tools/fwpack" -o "$work/pkg.bin" --proj "$project" --user 1.0.0 --date 2024-03-05 \
        --manifest "$work/manifest" --imagetab "$work/imagetab"
    [ -n "${PACKAGE_ONLY:-}" ] && { cp "$work/pkg.bin" "$PACKAGE_ONLY"; exit 0; }
    echo "== fwsim upgrade --layout $layout pkg.bin"
    status=0
    root=()
    [ "${KEEP:-0}" = 1 ] && root=(--root "$work/device")
    "$build/sim/fwsim" upgrade --layout "$layout" ${root[@]+"${root[@]}"} "$@" "$work/pkg.bin" 2>&1 || status=$?
    echo "== fwsim exit status $status (0: the upgrade completed, 1: a step failed)"
    exit $status
fi

echo "== making the sample package $work/pkg.bin"
# A kernel of 4 MiB and a few hundred bytes, and the microcontroller image.
kernel_image "$work/uImage" $((4 * 1024 * 1024 + 345))
head -c $((256 * 1024)) /dev/urandom > "$work/rom.bin"
"$build/tools/fwpack" -o "$work/pkg.bin" --proj K3 --user 1.0.0 --date 2024-03-05 \
    "$work/uImage:4.19" "$work/rom.bin:1.0"
[ -n "${PACKAGE_ONLY:-}" ] && { cp "$work/pkg.bin" "$PACKAGE_ONLY"; exit 0; }

echo "== fwsim recovery pkg.bin"
status=0
"$build/sim/fwsim" recovery ${keep[@]+"${keep[@]}"} "$@" "$work/pkg.bin" 2>&1 ||
    status=$?
echo "== fwsim exit status $status (0: rebooted after a successful recovery, 1: after a failed one)"
exit $status
