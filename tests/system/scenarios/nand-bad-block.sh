# SPDX-License-Identifier: MIT
# A fault on the NAND device: an erase block inside the kernel's
# partition is bad (nandsim badblocks=), and a recovery writes the kernel;
# then the upgrader's preflight counts the partition's good blocks on the
# real kernel (MEMGETBADBLOCK): a kernel of exactly those blocks passes, one
# byte more is refused.
. "$here/scenarios/nand-recovery.sh"
prepare() {
    mtd_device
    nand_recovery_package
    # mtd2 starts at erase block 6; its fourth block is bad.
    expect NANDSIM_OPTS "badblocks=9"
    expect BAD_OFFSET $((3 * 128 * 1024))
    # mtd2's 32 blocks less the bad one.
    local good=$((31 * 128 * 1024)) size
    for size in $good $((good + 1)); do
        kernel_image "$WORK/uImage-$size" "$size"
        "$FWPACK" -o "$PAYLOAD/kernel-$size.bin" --proj K3N --user 1.0.0 --date 2024-03-05 \
            "$WORK/uImage-$size:4.19" >/dev/null
    done
    expect GOOD_BYTES "$good"
}
