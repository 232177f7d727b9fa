# SPDX-License-Identifier: MIT
# The MTD procedure set through the reference upgrader on nandsim: IPL,
# pnlbl, kernel, the platform and rw UBIFS images; a factory state
# flashed beforehand (old IPL and loader table, an old rw with a file to
# carry over, a snapshot and the preserved "adjust" full of data).
. "$here/scenarios/common/mtd-device.sh"
prepare() {
    mtd_device
    local p=$PAYLOAD
    random "$WORK/ipl.bin" 40000
    random "$WORK/pnlbl.bin" 300001
    kernel_image "$WORK/uImage" $((3 * 1024 * 1024 + 345))
    mkdir -p "$WORK/platform/etc" "$WORK/rw/fw" "$WORK/rw-old"
    echo "new platform" > "$WORK/platform/etc/platform_marker"
    echo "new rw" > "$WORK/rw/rw_marker"
    echo "gold-1234" > "$WORK/rw-old/goldname.txt"
    ubi_image "$WORK/platform.ubi" "$WORK/platform" platform
    ubi_image "$WORK/rw.ubi" "$WORK/rw" rw
    ubi_image "$p/rw-old.ubi" "$WORK/rw-old" rw
    # The project the NAND device expects, which fw_upgrader is told below.
    mtd_package "$p/pkg.bin" "$WORK/platform.ubi" "$WORK/rw.ubi"

    # The factory state of mtd0: an old IPL in pages 0 to 62 and an old
    # loader table in page 63 (512 bytes of data, the rest erased).
    random "$p/mtd0.factory" $((63 * 2048 + 512))
    head -c 1536 /dev/zero | tr '\0' '\377' >> "$p/mtd0.factory"
    random "$p/snapshot.factory" $((256 * 1024))
    random "$p/adjust.factory" $((8 * 128 * 1024))
    cp "$WORK/ipl.bin" "$WORK/pnlbl.bin" "$WORK/uImage" "$p/"
    local k
    k=$(stat -c %s "$WORK/uImage")
    expect KERNEL_SIZE "$k"
    expect KERNEL_TABLE $(( ((k + 131071) & ~131071) + 131072 ))
    expect IPL_TABLE $(( (40000 + 2047) & ~2047 ))
    expect PNLBL_TABLE $(( (300001 + 2047) & ~2047 ))
}
