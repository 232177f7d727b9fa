# SPDX-License-Identifier: MIT
# The eMMC device shared by the eMMC scenarios (host part): the user area
# on an SD card at PCI slot 5 (mmc0, so mmcblk0) with a GPT of eight
# partitions (small: every byte is read back through the emulated SD
# host), all full of random bytes; the SD card slot at PCI slot 6
# (mmc1: /dev/mmcblk1p1) with one partition for exFAT; boot0 with a
# factory boot block; the tables and the error pictures. KERNEL_SIZE
# (default 3 MiB + 345) sizes the sample kernel; EMMC_TABLE, when set,
# replaces the user area's partition table (sfdisk's script: the same eight
# partitions in the same order of numbers, placed elsewhere).
EMMC_TABLE_DEFAULT='label: gpt
size=1MiB, name=bootloader
size=6MiB, name=uImage
size=8MiB, name=platform
size=2MiB, name=snapshot
size=1MiB, name=pcache
size=8MiB, name=opt
size=1MiB, name=devicem4
size=1MiB, name=rom'
emmc_device() {
    disk "$WORK/emmc.img" 32 <<< "${EMMC_TABLE:-$EMMC_TABLE_DEFAULT}"
    local i
    for i in 1 2 3 4 5 6 7 8; do fill_part "$WORK/emmc.img" $i; done
    disk "$WORK/card.img" 64 <<'PT'
label: dos
start=2048, type=7
PT
    sd_slot 5 "$WORK/emmc.img"
    sd_slot 6 "$WORK/card.img"

    cat > "$DEVROOT/etc/parttab" <<'PT'
# name       device          n  image           n  compr kind  option mount
bootloader   /dev/mmcblk0p1  0  bootloader.bin  0  None  raw
uImage       /dev/mmcblk0p2  0  uImage          0  None  raw
platform     /dev/mmcblk0p3  0  platform.img    0  None  ext4  -q     /mnt/platform
snapshot     /dev/mmcblk0p4  0  snapshot.img    0  None  raw
pcache       /dev/mmcblk0p5  0  pcache.img      0  None  raw
opt          /dev/mmcblk0p6  0  opt.img         0  None  ext4  -q     /opt
devicem4     /dev/mmcblk0p7  0  devicem4.bin    0  None  raw
rom          /dev/mmcblk0p8  0  rom.bin         0  None  raw
PT
    pictures

    # A factory boot block: random bytes but for the signature and the
    # four entries the ROM takes (the upgrade's preflight finds rom.bin's
    # record there), upgrade mode 0 and the kernel's block count of the
    # factory layout (6836), in the first sector of a 1 MiB boot0.
    random "$PAYLOAD/boot0.img" $((1024 * 1024))
    boot_block "$PAYLOAD/boot0.img" 6836
    expect BOOT0_BEFORE_MD5 "$(file_md5 "$PAYLOAD/boot0.img")"

    # The partitions' sizes and contents before the run.
    local names=(x bootloader uImage platform snapshot pcache opt devicem4 rom)
    for i in 1 2 3 4 5 6 7 8; do
        expect "SIZE_${names[$i]}" "$(part_size "$WORK/emmc.img" $i)"
        expect "MD5_${names[$i]}" "$(range_md5 "$WORK/emmc.img" "$(part_start "$WORK/emmc.img" $i)" "$(part_size "$WORK/emmc.img" $i)")"
    done
    EMMC_UIMAGE_START=$(part_start "$WORK/emmc.img" 2)
    EMMC_SNAPSHOT_START=$(part_start "$WORK/emmc.img" 4)
    install -m 0644 "$here/scenarios/common/emmc-device.guest" "$PAYLOAD/emmc-device.sh"
}

# The sample package: a kernel of KERNEL_SIZE random bytes and a 256 KiB
# rom.bin; the expected values of a recovery with it.
emmc_package() {
    local k=${KERNEL_SIZE:-$((3 * 1024 * 1024 + 345))}
    kernel_image "$WORK/uImage" "$k"
    random "$WORK/rom.bin" $((256 * 1024))
    "$FWPACK" -o "$PAYLOAD/pkg.bin" --proj K3 --user 1.0.0 --date 2024-03-05 "$WORK/uImage:4.19" "$WORK/rom.bin:1.0" >/dev/null
    expect KERNEL_SIZE "$k"
    expect KERNEL_MD5 "$(file_md5 "$WORK/uImage")"
    # The rest of the kernel partition and of the snapshot stay as they were.
    expect UIMAGE_TAIL_MD5 "$(range_md5 "$WORK/emmc.img" $((EMMC_UIMAGE_START + k)) $((6 * 1024 * 1024 - k)))"
    expect SNAPSHOT_TAIL_MD5 "$(range_md5 "$WORK/emmc.img" $((EMMC_SNAPSHOT_START + 1024 * 1024)) $((1024 * 1024)))"
    # The boot block after the recovery: upgrade mode 1, the new kernel's
    # block count, every other byte of boot0 as it was.
    cp "$PAYLOAD/boot0.img" "$WORK/boot0.expected"
    byte_at "$WORK/boot0.expected" 448 1
    le32_at "$WORK/boot0.expected" 324 $(((k + 511) / 512))
    expect BOOT0_AFTER_MD5 "$(file_md5 "$WORK/boot0.expected")"
    expect BLOCK_COUNT $(((k + 511) / 512))
}

# boot_block FILE KERNEL_BLOCKS: sector 0 of FILE as the ROM takes it: the
# signature, four entries (the boot loader's 125 blocks, the kernel's,
# devicem4.bin, rom.bin), upgrade mode 0.
boot_block() {
    local i=0 n
    printf 'KOLVA3_\0' | dd of="$1" bs=1 seek=256 conv=notrunc status=none
    le32_at "$1" 284 4
    for n in bootloader.bin uImage devicem4.bin rom.bin; do
        printf '%s\0' "$n" | dd of="$1" bs=1 seek=$((288 + i * 32 + 12)) conv=notrunc status=none
        i=$((i + 1))
    done
    le32_at "$1" 292 125
    le32_at "$1" 324 "$2"
    le32_at "$1" 356 $((EMMC_DEVICEM4_SIZE / 512))
    le32_at "$1" 388 $((EMMC_ROM_SIZE / 512))
    byte_at "$1" 448 0
}

# A factory the boot model reads as a device that boots, for the scenarios
# that cut the power: an old uImage of 6836 blocks in place, and a sound
# boot block recording it on a boot0 that is a disk of its own (virtio,
# /dev/vda in the guest), so that it keeps what reached it.
emmc_factory_boot0() {
    kernel_image "$WORK/old-uImage" $((6836 * 512))
    dd if="$WORK/old-uImage" of="$WORK/emmc.img" bs=1M seek="$EMMC_UIMAGE_START" oflag=seek_bytes conv=notrunc status=none
    cp "$PAYLOAD/boot0.img" "$WORK/boot0.disk"
    boot_block "$WORK/boot0.disk" 6836
    drive boot0 "$WORK/boot0.disk"
    QEMU_ARGS+=(-device virtio-blk-pci,drive=boot0)
    expect BOOT0_DISK /dev/vda
}

# The cut scenarios' cut from outside. emmc_power_cut QMP LOG OFFSET (a
# scenario's power_cut) stops the VM once the eMMC (sd5) has taken a write
# past byte OFFSET after the guest armed the cut (qmp-cut.py).
# emmc_cut_inside START SIZE WHAT then sets CUT_WRITTEN to the bytes the
# eMMC took of the SIZE-byte write that began at byte START, and fails,
# saying so, unless the cut fell after CUT_AFTER of them and before its end.
emmc_power_cut() {
    python3 "$here/qmp-cut.py" "$1" "$2" "FWTEST CUT ARMED" sd5 "$3" "$WORK/cut.txt" && cat "$WORK/cut.txt"
}
emmc_cut_inside() {
    local reached
    reached=$(sed -n 's/^reached=\([0-9]*\).*/\1/p' "$WORK/cut.txt")
    CUT_WRITTEN=$((${reached:-0} - $1))
    echo "== the eMMC took $CUT_WRITTEN bytes of the $2-byte $3 write before the cut"
    [ -n "$reached" ] && [ "$CUT_WRITTEN" -ge "$CUT_AFTER" ] && [ "$CUT_WRITTEN" -lt "$2" ] ||
        { echo "the cut did not fall inside the $3 write ($CUT_WRITTEN bytes)"; return 1; }
}

# The factory's lengths of devicem4.bin and rom.bin, which the ROM loads
# from partitions 7 and 8 for the blocks the boot block records.
EMMC_DEVICEM4_SIZE=$((293 * 512))
EMMC_ROM_SIZE=$((128 * 512))
# The partitions of the device that the VM's eMMC does not hold, the
# preference data: their factory bytes go into every tree, the same each
# time (no scenario's package writes them).
emmc_regions() {
    local n size
    for n in pref:65536 pref_default:4096 adj:6144; do
        size=${n#*:} n=${n%%:*}
        [ -e "$WORK/$n.factory" ] || random "$WORK/$n.factory" "$size"
        cp "$WORK/$n.factory" "$1/$n"
    done
}

# emmc_tree DIR: the device as fwsim judge takes it: each partition of the
# eMMC image by its name, the preference data, boot0 as mmcblk0boot0, the
# device's tables.
emmc_tree() {
    local dir=$1 i names=(x bootloader uImage platform snapshot pcache opt devicem4 rom)
    mkdir -p "$dir/etc"
    for i in 1 2 3 4 5 6 7 8; do
        dd if="$WORK/emmc.img" of="$dir/${names[$i]}" bs=1M iflag=skip_bytes,count_bytes \
            skip="$(part_start "$WORK/emmc.img" $i)" count="$(part_size "$WORK/emmc.img" $i)" status=none
    done
    emmc_regions "$dir"
    cp "$WORK/boot0.disk" "$dir/mmcblk0boot0"
    cp "$DEVROOT/etc/parttab" "$dir/etc/parttab"
    [ ! -e "$DEVROOT/etc/imagetab" ] || cp "$DEVROOT/etc/imagetab" "$dir/etc/imagetab"
}
