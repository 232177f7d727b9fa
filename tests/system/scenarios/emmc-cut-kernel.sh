# SPDX-License-Identifier: MIT
# A power cut in the middle of the recovery's kernel write on the eMMC
# device, then a second boot on the same disks: the device holds what the
# simulator's boot model predicts for that cut (fwsim recovery --cut 1:N:
# a torn kernel, "recoverable"), and the recovery run again restores it.
. "$here/scenarios/common/emmc-device.sh"
prepare() {
    emmc_device
    emmc_package
    local fwsim=$build/sim/fwsim cut=$((1024 * 1024 + 4096))
    [ -x "$fwsim" ] || { echo "emmc-cut-kernel: $fwsim is not built" >&2; return 1; }
    expect CUT_BYTES "$cut"
    # The kernel's first bytes reach the disk, the rest of uImage stays.
    expect KERNEL_HEAD_MD5 "$(range_md5 "$WORK/uImage" 0 "$cut")"
    expect UIMAGE_PAST_CUT_MD5 "$(range_md5 "$WORK/emmc.img" $((EMMC_UIMAGE_START + cut)) $((6 * 1024 * 1024 - cut)))"
    # The model's judgement of the same cut on the simulated device.
    local report
    report=$("$fwsim" recovery --cut "1:$cut" "$PAYLOAD/pkg.bin" 2>/dev/null) || true
    expect MODEL_OUTCOME "$(printf '%s\n' "$report" | sed -n 's/^next power-on (boot model): //p')"
    expect MODEL_UIMAGE "$(printf '%s\n' "$report" | sed -n 's/^  uImage: //p')"
    expect MODEL_BOOT_BLOCK "$(printf '%s\n' "$report" | sed -n 's/^  boot block: //p')"
    expect MODEL_SNAPSHOT "$(printf '%s\n' "$report" | sed -n 's/^  snapshot: //p')"
}
