#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The power-loss sweeps of docs/power-loss.md: the demo's packages
# (scripts/demo.sh) swept with fwsim sweep --torn, upgrade and recovery on
# both layouts, each sweep's text, JSON and picture written into OUT_DIR
# and its time printed.
#
#   bash scripts/power-loss-sweeps.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR (default build) holds fwsim and fwpack; OUT_DIR (default a
# temporary directory, removed afterwards) gets upgrade-emmc.txt,
# upgrade-emmc.json, upgrade-emmc.png and so on; upgrade-nand-fit is the NAND upgrade with a
# boot loader (pnlbl) of 30000 bytes, which the loader table's old record
# of 40960 bytes covers; upgrade-emmc-long is the eMMC upgrade with a
# kernel of 4 MiB (8193 blocks), longer than the 6836 blocks the boot
# block's post-procedure records when told no length. The NAND recovery takes the NAND upgrade
# package: its kernel fits the loader table's room, which the demo's
# recovery package's kernel does not (the recovery would refuse it and
# write nothing). resume-emmc and resume-nand sweep the recovery that
# finishes an upgrade cut half-way through its root filesystem write (eMMC
# step 2, 8 MiB; NAND step 3, ubiformat's 8613888 bytes).
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
build=$(cd "${1:-build}" && pwd)
out=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/fwsweep-XXXXXX")
trap 'rm -rf "$work"' EXIT
[ -n "$out" ] || out=$work/out
mkdir -p "$out" "$work/emmc" "$work/emmc-long" "$work/nand" "$work/nand-fit" "$work/recovery"

for layout in emmc nand; do
    NO_BUILD=1 BUILD_DIR=$build PACKAGE_ONLY=$work/$layout/pkg.bin bash scripts/demo.sh upgrade $layout >/dev/null
done
KERNEL_BYTES=$((4 * 1024 * 1024 + 345)) NO_BUILD=1 BUILD_DIR=$build PACKAGE_ONLY=$work/emmc-long/pkg.bin \
    bash scripts/demo.sh upgrade emmc >/dev/null
PNLBL_BYTES=30000 NO_BUILD=1 BUILD_DIR=$build PACKAGE_ONLY=$work/nand-fit/pkg.bin bash scripts/demo.sh upgrade nand >/dev/null
NO_BUILD=1 BUILD_DIR=$build PACKAGE_ONLY=$work/recovery/pkg.bin bash scripts/demo.sh >/dev/null

# sweep MODE LAYOUT PACKAGE [SUFFIX [OPTION...]]
sweep() {
    local mode=$1 layout=$2 package=$3 name=$1-$2${4:-} started ended ms
    shift $(($# < 4 ? $# : 4))
    started=$(date +%s%N)
    "$build/sim/fwsim" sweep "$mode" "$@" --layout "$layout" --torn --json "$out/$name.json" \
        --picture "$out/$name.png" "$package" > "$out/$name.txt"
    ended=$(date +%s%N)
    ms=$(( (ended - started) / 1000000 ))
    printf '%-17s %3d.%d s  %s\n' "$name" $((ms / 1000)) $((ms % 1000 / 100)) "$(grep "^counts:" "$out/$name.txt")"
}
sweep upgrade emmc "$work/emmc/pkg.bin"
sweep upgrade emmc "$work/emmc-long/pkg.bin" -long
sweep upgrade nand "$work/nand/pkg.bin"
sweep upgrade nand "$work/nand-fit/pkg.bin" -fit
sweep recovery emmc "$work/recovery/pkg.bin"
sweep recovery nand "$work/nand/pkg.bin"
sweep resume emmc "$work/emmc/pkg.bin" "" --cut 2:4194304
sweep resume nand "$work/nand/pkg.bin" "" --cut 3:4306944
