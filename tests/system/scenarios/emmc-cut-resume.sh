# SPDX-License-Identifier: MIT
# A whole upgrade by fw_upgrader on the eMMC device, its power cut from
# outside inside the root filesystem's write (qmp-cut.py, once QEMU's
# block statistics show a write past CUT_AFTER bytes of "platform"); the
# guest then starts again into the recovery with the same card and
# package, which finds the upgrade's mark and finishes the upgrade.
# fwsim judge judges the disk images after the cut and again after the
# recovery, which must leave the device new. The package carries no
# "opt": the procedures mount "opt" read-write, which changes its bytes,
# and "platform" is an ext4 that the kernel mounts read-only however it
# is asked (the read-only feature), so that the judge by bytes can find
# each filesystem new.
. "$here/scenarios/common/emmc-device.sh"
CUT_AFTER=$((1024 * 1024))
# The upgrade wipes the first MiB of "snapshot" before it writes
# "platform": with "platform" placed last on the eMMC (its number kept),
# the highest offset written passes into it only during its own write.
EMMC_TABLE='label: gpt
start=1MiB, size=1MiB, name=bootloader
start=2MiB, size=6MiB, name=uImage
start=21MiB, size=8MiB, name=platform
start=8MiB, size=2MiB, name=snapshot
start=10MiB, size=1MiB, name=pcache
start=11MiB, size=8MiB, name=opt
start=19MiB, size=1MiB, name=devicem4
start=20MiB, size=1MiB, name=rom'
prepare() {
    # 4 MiB/s: the platform's 4 MiB take long enough for the cut to fall
    # inside them.
    DRIVE_OPTS_sd5=throttling.bps-write=4194304
    emmc_device
    local fwsim=$build/sim/fwsim
    [ -x "$fwsim" ] || { echo "emmc-cut-resume: $fwsim is not built" >&2; return 1; }
    printf '%s\n' uImage bootloader.bin platform.img > "$DEVROOT/etc/imagetab"
    mkdir -p "$WORK/platform/etc"
    echo 1 > "$WORK/platform/etc/sysassert_enable"
    echo "watchdog 30" > "$WORK/platform/etc/watchdog_enable"
    echo "platform 2.0" > "$WORK/platform/etc/release"
    mkfs.ext4 -q -F -L platform -d "$WORK/platform" "$WORK/platform.img" 4M
    tune2fs -O read-only "$WORK/platform.img" >/dev/null
    random "$WORK/bootloader.bin" 60000
    kernel_image "$WORK/uImage" $((3 * 1024 * 1024 + 345))
    cat > "$WORK/manifest" <<M
uImage          uImage          4.19
bootloader.bin  bootloader.bin  2.0
platform.img    platform.img    2.0
M
    "$FWPACK" -o "$PAYLOAD/pkg.bin" --proj K3 --user 2.0.0 --date 2024-03-05 \
        --manifest "$WORK/manifest" --imagetab "$DEVROOT/etc/imagetab" >/dev/null
    local f
    for f in platform.img bootloader.bin uImage; do
        expect "SIZE_${f%%.*}_img" "$(stat -c %s "$WORK/$f")"
        expect "MD5_${f%%.*}_img" "$(file_md5 "$WORK/$f")"
    done

    emmc_factory_boot0
    EMMC_PLATFORM_START=$(part_start "$WORK/emmc.img" 3)
    emmc_tree "$WORK/before"
}

power_cut() { emmc_power_cut "$1" "$2" $((EMMC_PLATFORM_START + CUT_AFTER)); }

# judge TREE: fwsim judge's report on TREE against the device before the
# upgrade, with the package the upgrade ran.
judge() {
    "$build/sim/fwsim" judge --layout emmc --before "$WORK/before" --package "$PAYLOAD/pkg.bin" "$1"
}
verdict() { sed -n 's/^next power-on (boot model): //p'; }
holds() { sed -n "s/^  $1: //p"; }

# The cut fell inside the platform write; what the images hold, judged.
judge_cut() {
    local written report size
    size=$(stat -c %s "$WORK/platform.img")
    emmc_cut_inside "$EMMC_PLATFORM_START" "$size" platform || return 1
    written=$CUT_WRITTEN
    emmc_tree "$WORK/after"
    report=$(judge "$WORK/after") || { printf '%s\n' "$report"; return 1; }
    printf '%s\n' "$report" | sed 's/^/    judge: /'
    expect CUT_BYTES "$written"
    expect NEW_HEAD_MD5 "$(range_md5 "$WORK/platform.img" 0 "$written")"
    expect OLD_PAST_CUT_MD5 "$(range_md5 "$WORK/before/platform" "$written" $((size - written)))"
    expect CUT_OUTCOME "$(printf '%s\n' "$report" | verdict)"
    expect CUT_PLATFORM "$(printf '%s\n' "$report" | holds platform)"
    expect CUT_UIMAGE "$(printf '%s\n' "$report" | holds uImage)"
}

# After the recovery: the device new.
judge_end() {
    local report outcome
    rm -rf "$WORK/end"
    emmc_tree "$WORK/end"
    report=$(judge "$WORK/end") || { printf '%s\n' "$report"; return 1; }
    printf '%s\n' "$report" | sed 's/^/    judge: /'
    outcome=$(printf '%s\n' "$report" | verdict)
    [ "$outcome" = new ] && echo "ok - fwsim judge after the recovery: new" ||
        { echo "not ok - fwsim judge after the recovery: expected new, got '$outcome'"; return 1; }
}
