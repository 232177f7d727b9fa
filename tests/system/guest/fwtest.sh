# SPDX-License-Identifier: MIT
# The guest's test helpers (busybox ash): checks that count and report,
# readers of bytes and words on devices, and the stand-ins for what no
# kernel here has (physical memory, the display node, the SD host's
# control, the eMMC boot partition and its write-protect switches).

FWT_CHECKS=0
FWT_FAILED=0

fwt_say() { echo "== [$(cut -d' ' -f1 /proc/uptime) s] $*"; }

# check DESCRIPTION COMMAND...: passes when the command succeeds.
check() {
    desc=$1; shift
    FWT_CHECKS=$((FWT_CHECKS + 1))
    if "$@"; then echo "ok - $desc"; else echo "not ok - $desc"; FWT_FAILED=$((FWT_FAILED + 1)); fi
}

# check_eq DESCRIPTION EXPECTED ACTUAL
check_eq() {
    FWT_CHECKS=$((FWT_CHECKS + 1))
    if [ "$2" = "$3" ]; then echo "ok - $1 ($3)"; else echo "not ok - $1: expected '$2', got '$3'"; FWT_FAILED=$((FWT_FAILED + 1)); fi
}

# check_grep DESCRIPTION PATTERN FILE: a fixed text is in the file.
check_grep() { check "$1" grep -qF -- "$2" "$3"; }
check_no_grep() { check "$1" sh -c '! grep -qF -- "$1" "$2"' _ "$2" "$3"; }

fwt_finish() {
    fwt_say "$FWT_CHECKS checks, $FWT_FAILED failed"
    [ "$FWT_CHECKS" -gt 0 ] && [ "$FWT_FAILED" = 0 ]
}

# Bytes and words (little-endian) of a file or device.
u8() { od -A n -t u1 -j "$2" -N 1 "$1" | tr -d ' \n'; }
u32() { od -A n -t u4 -j "$2" -N 4 "$1" | tr -d ' \n'; }
# The MD5 of LEN bytes at OFF.
range_md5() { dd if="$1" bs=65536 iflag=skip_bytes,count_bytes skip="$2" count="$3" 2>/dev/null | md5sum | cut -d' ' -f1; }
# The MD5 of LEN bytes of one value (0 or 255).
fill_md5() {
    if [ "$2" = 255 ]; then
        dd if=/dev/zero bs=65536 iflag=count_bytes count="$1" 2>/dev/null | tr '\000' '\377' | md5sum | cut -d' ' -f1
    else
        dd if=/dev/zero bs=65536 iflag=count_bytes count="$1" 2>/dev/null | md5sum | cut -d' ' -f1
    fi
}
file_md5() { md5sum < "$1" | cut -d' ' -f1; }
file_size() { stat -c %s "$1"; }

# Physical memory: a sparse file over /dev/mem, big enough for the picture
# memory at 0x96000000 (5 MiB); the wait pin word at 0x1000E3FC reads
# 0xFFFFFFEF (bit 4 clear, every other bit set) and the board register at
# 0x85180000 holds BOARD_WORD (default 0).
FWT_PIN=$((0x1000E3FC))
FWT_PICTURE=$((0x96000000))
FWT_BOARD=$((0x85180000))
standin_mem() {
    mkdir -p /run/phys
    mount -t tmpfs -o size=3g tmpfs /run/phys
    dd if=/dev/zero of=/run/phys/mem bs=1 count=0 seek=$((FWT_PICTURE + 0x500000)) 2>/dev/null
    printf '\357\377\377\377' | dd of=/run/phys/mem bs=1 seek=$FWT_PIN conv=notrunc 2>/dev/null
    [ -z "${BOARD_WORD:-}" ] || printf "$BOARD_WORD" | dd of=/run/phys/mem bs=1 seek=$FWT_BOARD conv=notrunc 2>/dev/null
    [ -e /dev/mem ] || touch /dev/mem
    mount --bind /run/phys/mem /dev/mem
}
# The bytes of the picture memory the pictures fill.
picture_md5() { range_md5 /run/phys/mem $FWT_PICTURE 1382400; }

# The display node: a plain file, so the display request is refused (its
# result is not looked at) while the picture memory is what shows.
standin_fb() { rm -f /dev/fb0; : > /dev/fb0; }

# The SD host's card-support control: a tmpfs over the platform devices
# (nothing here needs them) with the control file in it.
standin_sd_host() {
    mount -t tmpfs tmpfs /sys/devices/platform
    mkdir -p /sys/devices/platform/dw_mmc_sdcard.0
    echo 0 > /sys/devices/platform/dw_mmc_sdcard.0/support_card
}
sd_support_card() { cat /sys/devices/platform/dw_mmc_sdcard.0/support_card; }

# The eMMC boot partitions: boot0 is a loop device over IMAGE, reached
# through a node /dev/mmcblk0boot0 of the loop's numbers; their
# write-protect switches are files in a tmpfs over /sys/block, which keeps
# the real entries as links.
standin_boot0() {
    cp "$1" /run/boot0.img
    loop=$(losetup -f)
    losetup "$loop" /run/boot0.img
    set -- $(stat -L -c '%t %T' "$loop")
    mknod /dev/mmcblk0boot0 b $((0x$1)) $((0x$2))
    standin_force_ro
}
# boot0 on a disk of its own (DEV), so that it keeps what reached it across
# a power cut: the node /dev/mmcblk0boot0 with DEV's numbers.
standin_boot0_disk() {
    set -- $(stat -L -c '%t %T' "$1")
    mknod /dev/mmcblk0boot0 b $((0x$1)) $((0x$2))
    standin_force_ro
}
standin_force_ro() {
    mkdir -p /run/sysblock
    for e in /sys/block/*; do ln -s "$(readlink -f "$e")" "/run/sysblock/${e##*/}"; done
    mount -t tmpfs tmpfs /sys/block
    for e in /run/sysblock/*; do ln -s "$(readlink "$e")" "/sys/block/${e##*/}"; done
    for b in mmcblk0boot0 mmcblk0boot1; do mkdir -p /sys/block/$b; echo 1 > /sys/block/$b/force_ro; done
}

# The SD card: an exFAT filesystem made on DEVICE holding the given files;
# the card's nodes are then removed, so that only the program's "mdev -s"
# brings /dev/mmcblk1p1 back.
standin_card() {
    dev=$1; shift
    mkfs.exfat -L FWCARD "$dev" >/dev/null || return 1
    mkdir -p /run/card
    mount -t exfat "$dev" /run/card || return 1
    for f in "$@"; do cp "$f" /run/card/ || return 1; done
    umount /run/card
    rm -f /dev/mmcblk1 /dev/mmcblk1p*
}

# The NAND flash: nandsim with 2048-byte pages, 128 KiB erase blocks and
# 512-byte sub-pages (256 MiB); PARTS in erase blocks, the rest one more
# partition; further module options follow.
standin_nand() {
    parts=$1; shift
    modprobe nandsim id_bytes=0x20,0xaa,0x00,0x15 parts="$parts" "$@" || return 1
    modprobe ubi && modprobe ubifs
}

# Runs fw_recovery ARG as the device's recovery start-up does, its output
# in /run/recovery.out (shown); returns once the program is ended by the
# reboot stand-in, or after LIMIT seconds (default 120) without a reboot.
run_recovery() {
    rm -f /run/rebooted
    fwt_say "fw_recovery $*"
    timeout -s KILL "${LIMIT:-120}" fw_recovery "$@" > /run/recovery.out 2>&1
    echo "--- fw_recovery output"
    cat /run/recovery.out
    echo "--- end of fw_recovery output"
    fwt_say "fw_recovery ended"
}
rebooted() { cat /run/rebooted 2>/dev/null | tr '\n' ';'; }

# Runs fw_upgrader PACKAGE, its output in /run/upgrader.out (shown), and
# keeps its exit status in UPGRADER_RC.
run_upgrader() {
    fwt_say "fw_upgrader $*"
    timeout -s KILL "${LIMIT:-240}" fw_upgrader "$@" > /run/upgrader.out 2>&1
    UPGRADER_RC=$?
    echo "--- fw_upgrader output"
    cat /run/upgrader.out
    echo "--- end of fw_upgrader output (status $UPGRADER_RC)"
}

# Shows a text file of the run, framed.
show() { echo "--- $1"; cat "$1" 2>/dev/null || echo "(missing)"; echo "--- end of $1"; }
