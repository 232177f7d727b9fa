# SPDX-License-Identifier: MIT
# A recovery whose kernel partition is GZIP-compressed and whose kernel
# image is a gzip stream cut in the middle: refused before any write.
. "$here/scenarios/common/emmc-device.sh"
prepare() {
    emmc_device
    sed -i '/^uImage/s/None/GZIP/' "$DEVROOT/etc/parttab"
    kernel_image "$WORK/kernel" $((2 * 1024 * 1024))
    gzip -1 -c "$WORK/kernel" > "$WORK/kernel.gz"
    head -c $(( $(stat -c %s "$WORK/kernel.gz") / 2 )) "$WORK/kernel.gz" > "$WORK/uImage"
    random "$WORK/rom.bin" 4096
    "$FWPACK" -o "$PAYLOAD/pkg.bin" --proj K3 --user 1.0.0 --date 2024-03-05 "$WORK/uImage:4.19" "$WORK/rom.bin:1.0" >/dev/null
    expect CUT_SIZE "$(stat -c %s "$WORK/uImage")"
}
