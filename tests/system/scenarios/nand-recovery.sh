# SPDX-License-Identifier: MIT
# A recovery on the NAND device (no eMMC boot partition): the kernel goes
# onto its nandsim partition through the real nandwrite.
. "$here/scenarios/common/mtd-device.sh"
prepare() {
    mtd_device
    nand_recovery_package
}
nand_recovery_package() {
    kernel_image "$WORK/uImage" $((3 * 1024 * 1024 + 345))
    random "$WORK/rom.bin" 4096
    "$FWPACK" -o "$PAYLOAD/pkg.bin" --proj K3 --user 1.0.0 --date 2024-03-05 "$WORK/uImage:4.19" "$WORK/rom.bin:1.0" >/dev/null
    cp "$WORK/uImage" "$PAYLOAD/uImage"
    random "$PAYLOAD/mtd0.factory" $((64 * 2048))
    random "$PAYLOAD/snapshot.factory" $((256 * 1024))
    expect KERNEL_SIZE "$(stat -c %s "$WORK/uImage")"
    install -m 0644 "$here/scenarios/nand-recovery.guest" "$PAYLOAD/nand-recovery.sh"
}
