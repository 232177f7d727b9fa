# SPDX-License-Identifier: MIT
# The eMMC procedure set through the reference upgrader, with real ext4
# images (mkfs.ext4 -d) for "platform" and "opt", a boot loader, the
# kernel and rom.bin. BAD_OPT=1 makes the "opt" image one that will not
# mount: a sound superblock asking for a feature no kernel has, so the
# upgrade's preflight takes it and the kernel refuses it.
. "$here/scenarios/common/emmc-device.sh"
prepare() {
    emmc_device
    printf '%s\n' uImage bootloader.bin platform.img opt.img rom.bin > "$DEVROOT/etc/imagetab"
    local p=$PAYLOAD
    mkdir -p "$WORK/platform/etc" "$WORK/opt/pref/default" "$WORK/opt/etc"
    echo 1 > "$WORK/platform/etc/sysassert_enable"
    echo "watchdog 30" > "$WORK/platform/etc/watchdog_enable"
    random "$WORK/opt/pref/default/pref.bin" 5000
    echo "board K3 rev B" > "$WORK/opt/etc/bd.conf"
    mkfs.ext4 -q -F -L platform -d "$WORK/platform" "$WORK/platform.img" 6M
    if [ "${BAD_OPT:-0}" = 1 ]; then
        # A sound superblock (no checksum to keep) that asks for an
        # incompatible feature no kernel has (bit 31 of s_feature_incompat,
        # the high byte at 1024 + 0x63): the preflight takes the image, the
        # kernel refuses to mount it.
        mkfs.ext4 -q -F -L opt -O ^metadata_csum -d "$WORK/opt" "$WORK/opt.img" 6M
        printf '\200' | dd of="$WORK/opt.img" bs=1 seek=1123 conv=notrunc status=none
    else
        mkfs.ext4 -q -F -L opt -d "$WORK/opt" "$WORK/opt.img" 6M
    fi
    # Within the 125 blocks boot block entry 0 loads.
    random "$WORK/bootloader.bin" 60000
    kernel_image "$WORK/uImage" $((3 * 1024 * 1024 + 345))
    random "$WORK/rom.bin" 70000
    cat > "$WORK/manifest" <<M
uImage          uImage          4.19
bootloader.bin  bootloader.bin  2.0
platform.img    platform.img    1.0
opt.img         opt.img         1.0
rom.bin         rom.bin         1.0
M
    "$FWPACK" -o "$p/pkg.bin" --proj K3 --user 1.0.0 --date 2024-03-05 \
        --manifest "$WORK/manifest" --imagetab "$DEVROOT/etc/imagetab" >/dev/null
    cp "$WORK/opt/pref/default/pref.bin" "$p/pref.bin"
    cp "$WORK/opt/etc/bd.conf" "$p/bd.conf"
    local f
    for f in platform.img opt.img bootloader.bin uImage; do
        expect "SIZE_${f%%.*}_img" "$(stat -c %s "$WORK/$f")"
        expect "MD5_${f%%.*}_img" "$(file_md5 "$WORK/$f")"
    done
    expect ROM_BLOCKS $(( (70000 + 511) / 512 ))
    expect BOOTLOADER_SECTOR0_MD5 "$(range_md5 "$WORK/emmc.img" "$(part_start "$WORK/emmc.img" 1)" 512)"
    expect BOOT0_416_MD5 "$(range_md5 "$PAYLOAD/boot0.img" 416 32)"
    expect BAD_OPT "${BAD_OPT:-0}"
    install -m 0644 "$here/scenarios/emmc-upgrade.guest" "$PAYLOAD/emmc-upgrade.sh"
}
