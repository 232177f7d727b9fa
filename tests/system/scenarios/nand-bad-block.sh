# SPDX-License-Identifier: MIT
# A fault on the NAND device: an erase block inside the kernel's
# partition is bad (nandsim badblocks=), and a recovery writes the kernel.
. "$here/scenarios/nand-recovery.sh"
prepare() {
    mtd_device
    nand_recovery_package
    # mtd2 starts at erase block 6; its fourth block is bad.
    expect NANDSIM_OPTS "badblocks=9"
    expect BAD_OFFSET $((3 * 128 * 1024))
}

