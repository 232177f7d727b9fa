# SPDX-License-Identifier: MIT
# A power cut in the upgrade's own UBI write on the NAND device (nandsim):
# fw_upgrader flashes the platform image with the real ubiformat; its
# input stops after CUT_AT bytes of the image (13 eraseblocks and a bit),
# and once it has written what it could of them the guest stops it and
# dumps the whole flash to a disk. nandsim keeps the flash in the guest's
# RAM (a cache file keeps no record of erases), so a VM ended from outside
# leaves nothing to judge: the cut falls between two of ubiformat's writes,
# as close to the hardware as nandsim allows. The dumps, before the run
# and at the cut, go through fwsim judge; a second boot programs the cut
# flash into a fresh nandsim and checks what UBI, UBIFS and the raw
# partitions show against that verdict. nandsim writes 512-byte sub-pages,
# which the dump says as the kernel's sysfs does
# (sys/class/mtd/mtdN/subpagesize), so that judge reads its UBI so.
. "$here/scenarios/common/mtd-device.sh"
NAND_NAMES=(ipl pnlbl uImage platform rw snapshot pcache adjust)
prepare() {
    mtd_device
    local p=$PAYLOAD
    random "$WORK/ipl.bin" 40000
    random "$WORK/pnlbl.bin" 300001
    kernel_image "$WORK/uImage" $((1024 * 1024 + 345))
    mkdir -p "$WORK/platform/etc" "$WORK/rw/fw" "$WORK/platform-old/etc" "$WORK/rw-old"
    echo "new platform" > "$WORK/platform/etc/platform_marker"
    # Noise that no compressor shrinks: the image spans about 12 LEBs.
    random "$WORK/platform/etc/blob" $((1536 * 1024))
    echo "old platform" > "$WORK/platform-old/etc/platform_marker"
    echo "new rw" > "$WORK/rw/rw_marker"
    echo "gold-1234" > "$WORK/rw-old/goldname.txt"
    ubi_image "$WORK/platform.ubi" "$WORK/platform" platform
    ubi_image "$WORK/rw.ubi" "$WORK/rw" rw
    ubi_image "$p/platform-old.ubi" "$WORK/platform-old" platform
    ubi_image "$p/rw-old.ubi" "$WORK/rw-old" rw
    # What UBIFS shows of each version (fs_print in the guest).
    expect PRINT_platform_new "$(fs_print "$WORK/platform")"
    expect PRINT_platform_old "$(fs_print "$WORK/platform-old")"
    expect PRINT_rw_new "$(fs_print "$WORK/rw")"
    expect PRINT_rw_old "$(fs_print "$WORK/rw-old")"
    mtd_package "$p/pkg.bin" "$WORK/platform.ubi" "$WORK/rw.ubi"
    # The factory's UBI images as a package's: the flash before the run,
    # which the real ubiformat wrote, holds them as their new version.
    mtd_package "$WORK/pkg-old.bin" "$p/platform-old.ubi" "$p/rw-old.ubi"

    # The factory: an old IPL in pages 0-62 and a loader table in page 63
    # recording it, the old pnlbl and the old kernel, which are in place.
    local old_k=$((1024 * 1024 + 4321)) t=$((63 * 2048))
    random "$p/mtd0.factory" $((64 * 2048))
    le32_at "$p/mtd0.factory" $t $((0x4C425442))
    le32_at "$p/mtd0.factory" $((t + 12)) $((63 * 2048))
    le32_at "$p/mtd0.factory" $((t + 24)) $(((300001 + 2047) & ~2047))
    le32_at "$p/mtd0.factory" $((t + 36)) $((((old_k + 131071) & ~131071) + 131072))
    random "$p/pnlbl.factory" 300001
    kernel_image "$p/uImage.factory" "$old_k"
    random "$p/snapshot.factory" $((256 * 1024))
    random "$p/adjust.factory" $((8 * 128 * 1024))
    expect CUT_AT $((13 * 131072 + 1000))
    expect DUMP_DISK /dev/vda
    truncate -s 64M "$WORK/dump.img"
    drive dump "$WORK/dump.img"
    QEMU_ARGS+=(-device virtio-blk-pci,drive=dump)
    cp "$DEVROOT/etc/parttab" "$DEVROOT/etc/imagetab" "$WORK/"
}

# The MD5 of the list of a directory's files with their MD5s.
fs_print() { (cd "$1" && find . -type f | LC_ALL=C sort | xargs md5sum | md5sum | cut -d' ' -f1); }

# nand_tree DIR SKIP_MIB: the dump at SKIP_MIB MiB of the dump disk as
# fwsim judge takes it: each partition by its name, the device's parttab.
nand_tree() {
    local dir=$1 at=$(($2 * 8)) i=0 n blocks
    mkdir -p "$dir/etc"
    IFS=, read -ra blocks <<< "$MTD_PARTS"
    for n in "${NAND_NAMES[@]}"; do
        dd if="$WORK/dump.img" of="$dir/$n" bs=128K skip=$at count="${blocks[$i]}" status=none
        mkdir -p "$dir/sys/class/mtd/mtd$i"
        echo 512 > "$dir/sys/class/mtd/mtd$i/subpagesize"
        at=$((at + blocks[i]))
        i=$((i + 1))
    done
    cp "$WORK/parttab" "$WORK/imagetab" "$dir/etc/"
}

judge_cut() {
    local report
    nand_tree "$WORK/before" 0
    nand_tree "$WORK/after" 32
    report=$("$build/sim/fwsim" judge --layout nand --before "$WORK/before" --package "$PAYLOAD/pkg.bin" \
        "$WORK/after") || { printf '%s\n' "$report"; return 1; }
    printf '%s\n' "$report" | sed 's/^/    judge: /'
    expect MODEL_OUTCOME "$(printf '%s\n' "$report" | sed -n 's/^next power-on (boot model): //p')"
    # The real ubiformat writes each erase block's EC header anew (its own
    # erase counter and image sequence): the judge still finds in the
    # factory's flash the UBI images it wrote.
    local part got factory
    factory=$("$build/sim/fwsim" judge --layout nand --before "$WORK/before" --package "$WORK/pkg-old.bin" \
        "$WORK/before") || { printf '%s\n' "$factory"; return 1; }
    for part in platform rw; do
        got=$(printf '%s\n' "$factory" | sed -n "s/^  $part: //p")
        [ "$got" = "old = new" ] && echo "ok - $part as the real ubiformat wrote it holds its image: $got" ||
            { echo "not ok - $part as the real ubiformat wrote it: expected 'old = new', got '$got'"; return 1; }
    done
    for part in IPL "loader table" pnlbl uImage platform rw snapshot; do
        expect "MODEL_$(printf '%s' "$part" | tr ' ' _)" "$(printf '%s\n' "$report" | sed -n "s/^  $part: //p")"
    done
}
