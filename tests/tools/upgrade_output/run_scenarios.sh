#!/bin/sh
# SPDX-License-Identifier: MIT
# fw_upgrader's output on the simulated devices, scenario by scenario: each
# scenario runs "fwsim upgrade" (the sequence as fw_upgrader prints it, then
# the simulator's report) and the lines the upgrader printed, with its exit
# status, are compared with the scenario's expected file. The upgrader's
# lines are those of the child: everything before the report's banner
# (fwsim passes the verification's progress display on to a terminal only,
# so a file holds none of it).
#   run_scenarios.sh FWSIM FWPACK EXPECTED_DIR [OUT_DIR]
# With OUT_DIR the outputs are written there instead of compared (the
# expected files were written so by the build before the upgrade moved
# into the module, and compared equal after).
set -eu
FWSIM=$1 FWPACK=$2 EXPECTED=$3 OUT=${4:-}
for tool in mkfs.ext4 mkimage pv dd awk; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/fw-upgrade-output-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail=0

# Deterministic bytes: COUNT bytes from SEED.
noise() { awk -v n="$1" -v s="$2" 'BEGIN { srand(s); for (i = 0; i < n; i++) printf "%c", int(rand() * 256) }' LC_ALL=C; }

# LAYOUT DIR [VARIANT]: the layout's whole package; VARIANT gzip (the boot
# loader's image compressed), oversized (a boot loader larger than its
# partition) or no-ipl (NAND: pnlbl without ipl).
make_package() {
    layout=$1 dir=$2 variant=${3:-}
    mkdir -p "$dir" && cd "$dir"
    "$FWSIM" imagetab --layout "$layout" > imagetab
    # The kernel as the boot loader takes it: 2 MiB and 777 bytes with its
    # image header, stamped with a fixed time so the package repeats.
    LC_ALL=C noise $((2 * 1024 * 1024 + 777 - 64)) 1 > zImage
    SOURCE_DATE_EPOCH=1600000000 mkimage -A arm -O linux -T kernel -C none -a 0x80008000 -e 0x80008000 -n kernel \
        -d zImage uImage >/dev/null
    if [ "$layout" = emmc ]; then
        mkdir -p platform/etc opt/etc
        echo 1 > platform/etc/sysassert_enable
        echo 3 > opt/etc/bd.conf
        mkfs.ext4 -q -F -d platform platform.img 4M
        mkfs.ext4 -q -F -d opt opt.img 4M
        boot=$((40 * 1024))
        [ "$variant" = oversized ] && boot=$((1024 * 1024))
        LC_ALL=C noise $boot 2 > bootloader.bin
        LC_ALL=C noise $((64 * 1024)) 3 > rom.bin
        compression=none
        [ "$variant" = gzip ] && compression=gzip
        printf '%s\n' "uImage uImage 4.19" "bootloader.bin bootloader.bin 2.1 $compression" \
            "platform.img platform.img 1.0" "opt.img opt.img 1.0" "rom.bin rom.bin 1.0" > manifest
        project=K3
    else
        LC_ALL=C noise 20000 4 > ipl.bin
        LC_ALL=C noise 50001 5 > pnlbl.bin
        if [ "$variant" = no-ipl ]; then
            printf '%s\n' "uImage uImage 4.19" "pnlbl.bin pnlbl.bin 1.0" > manifest
        else
            printf '%s\n' "uImage uImage 4.19" "ipl.bin ipl.bin 1.0" "pnlbl.bin pnlbl.bin 1.0" > manifest
        fi
        project=K3N
    fi
    "$FWPACK" -o pkg$variant.bin --proj "$project" --user 1.0.0 --date 2024-03-05 --manifest manifest --imagetab imagetab \
        >/dev/null
    cd - >/dev/null
}

make_package emmc "$WORK/emmc"
make_package nand "$WORK/nand"
make_package emmc "$WORK/emmc" gzip
make_package emmc "$WORK/emmc" oversized
make_package nand "$WORK/nand" no-ipl
# A damaged package: one byte of the kernel's image changed.
cp "$WORK/emmc/pkg.bin" "$WORK/emmc/damaged.bin"
printf 'X' | dd of="$WORK/emmc/damaged.bin" bs=1 seek=4096 conv=notrunc 2>/dev/null

# NAME LAYOUT PACKAGE [fwsim options]
scenario() {
    name=$1 layout=$2 pkg=$3
    shift 3
    root=$WORK/root-$name
    status=0
    "$FWSIM" upgrade --layout "$layout" --root "$root" "$@" "$WORK/$layout/$pkg" >"$WORK/$name.stdout" \
        2>"$WORK/$name.stderr" || status=$?
    # The upgrader's part of each stream (the two are kept apart: their
    # interleaving is the pipes'), with the run's own paths, timings and
    # pipe-sized record counts made plain.
    {
        echo "== stdout"
        sed -n '/^==================== fwsim/q;p' "$WORK/$name.stdout"
        echo "== stderr"
        cat "$WORK/$name.stderr"
        echo "== exit status $status"
    } | sed -e "s#$root#ROOT#g" -e "s#$WORK/$layout/#PKGDIR/#g" \
            -e 's/copied, [0-9.e-]* s, [0-9.,]* [kMGT]*B\/s/copied, TIME/' \
            -e 's/\[PROGRESS\] : \[ *[0-9]*\] //g' \
            -e 's/^[0-9]*+[0-9]* records \(in\|out\)$/N+M records \1/' > "$WORK/$name.out"
    if [ -n "$OUT" ]; then
        cp "$WORK/$name.out" "$OUT/$name.out"
    elif ! cmp -s "$WORK/$name.out" "$EXPECTED/$name.out"; then
        echo "FAIL: $name: fw_upgrader's output differs from $EXPECTED/$name.out:" >&2
        diff "$EXPECTED/$name.out" "$WORK/$name.out" >&2 || true
        fail=1
    else
        echo "ok: $name"
    fi
}

scenario emmc_whole emmc pkg.bin
scenario emmc_compressed emmc pkggzip.bin --compress bootloader=gzip
scenario emmc_oversized emmc pkgoversized.bin
scenario emmc_failing_command emmc pkg.bin --fault fail=mmcblk0p2
scenario emmc_other_project emmc pkg.bin --project K9
scenario emmc_damaged emmc damaged.bin
scenario emmc_unmountable emmc pkg.bin --fault unmountable=opt
scenario nand_whole nand pkg.bin
scenario nand_failing_command nand pkg.bin --fault fail=nandwrite
scenario nand_other_project nand pkg.bin --project K3
scenario nand_pnlbl_without_ipl nand pkgno-ipl.bin
exit $fail
