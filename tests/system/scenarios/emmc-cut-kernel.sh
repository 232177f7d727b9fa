# SPDX-License-Identifier: MIT
# A power cut in the middle of the recovery's own kernel write on the eMMC
# device, made from outside: once QEMU's block statistics show a write
# past CUT_AFTER bytes of the kernel partition after the guest armed the
# cut, the VM is stopped and ended (qmp-cut.py). fwsim judge then judges the disk images
# against the device as it was before, and a second boot checks what it
# sees (the kernel's bytes, the boot block, the snapshot) against that
# verdict and runs the recovery again, which restores the device.
. "$here/scenarios/common/emmc-device.sh"
CUT_AFTER=$((1024 * 1024))
prepare() {
    # The eMMC takes writes at 4 MiB/s: the kernel's 3 MiB take long
    # enough for the cut to fall inside them.
    DRIVE_OPTS_sd5=throttling.bps-write=4194304
    emmc_device
    emmc_package
    local fwsim=$build/sim/fwsim
    [ -x "$fwsim" ] || { echo "emmc-cut-kernel: $fwsim is not built" >&2; return 1; }
    emmc_factory_boot0
    expect OLD_KERNEL_SIZE $((6836 * 512))
    expect OLD_KERNEL_MD5 "$(file_md5 "$WORK/old-uImage")"
    expect MD5_uImage_before "$(range_md5 "$WORK/emmc.img" "$EMMC_UIMAGE_START" "$(part_size "$WORK/emmc.img" 2)")"
    emmc_tree "$WORK/before"
}

power_cut() { emmc_power_cut "$1" "$2" $((EMMC_UIMAGE_START + CUT_AFTER)); }

# What the cut left, judged; the second guest checks the disks against it.
judge_cut() {
    local written report k
    k=$(stat -c %s "$WORK/uImage")
    emmc_cut_inside "$EMMC_UIMAGE_START" "$k" kernel || return 1
    written=$CUT_WRITTEN
    emmc_tree "$WORK/after"
    report=$("$build/sim/fwsim" judge --layout emmc --before "$WORK/before" --package "$PAYLOAD/pkg.bin" \
        --recovery "$WORK/after") || { printf '%s\n' "$report"; return 1; }
    printf '%s\n' "$report" | sed 's/^/    judge: /'
    expect CUT_BYTES "$written"
    expect NEW_HEAD_MD5 "$(range_md5 "$WORK/uImage" 0 "$written")"
    expect OLD_PAST_CUT_MD5 "$(range_md5 "$WORK/old-uImage" "$written" $((6836 * 512 - written)))"
    expect MODEL_OUTCOME "$(printf '%s\n' "$report" | sed -n 's/^next power-on (boot model): //p')"
    expect MODEL_UIMAGE "$(printf '%s\n' "$report" | sed -n 's/^  uImage: //p')"
    expect MODEL_BOOT_BLOCK "$(printf '%s\n' "$report" | sed -n 's/^  boot block: //p')"
    expect MODEL_SNAPSHOT "$(printf '%s\n' "$report" | sed -n 's/^  snapshot: //p')"
}
