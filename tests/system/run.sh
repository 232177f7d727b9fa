#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one system scenario in a VM: the installed Debian kernel, the base
# initramfs (mkinitramfs.sh) with the project's programs and the
# scenario's payload appended, busybox ash as the device's shell. The
# scenario's host part (scenarios/NAME.sh, function prepare) makes the
# device's files, disk images and package; its guest part
# (scenarios/NAME.guest) sets up the stand-ins, runs the production
# program and checks what it left.
#
#   run.sh SCENARIO [BUILD_DIR]
#
# A scenario with a second guest part (scenarios/NAME.guest2) is a power
# cut: its first guest must end by cutting its own power (the serial log
# says "FWTEST POWER CUT"), or its host part defines power_cut, which runs
# beside the first VM (given its QMP socket and serial log) and stops it
# from outside; judge_cut, when defined, then looks at the disk images and
# adds to what the second guest expects. A second VM then boots on the
# same disk images with NAME.guest2 as its scenario, whose verdict counts;
# judge_end, when defined, then judges the disk images that boot left.
#
# Exit status: 0 pass, 1 fail (with the guest log's tail), 77 skipped
# because qemu is not installed. The whole guest log is kept in
# BUILD_DIR/tests/system/logs/SCENARIO.log. FW_VM_TIMEOUT (seconds,
# default 300) bounds the VM; KEEP=1 keeps the work directory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
name=${1:?usage: run.sh SCENARIO [BUILD_DIR]}
build=$(cd "${2:-$src/build}" && pwd)
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
. "$here/deps.sh"
. "$here/host-lib.sh"

[ -r "$here/scenarios/$name.sh" ] && [ -r "$here/scenarios/$name.guest" ] ||
    { echo "run.sh: no scenario $name in $here/scenarios" >&2; exit 1; }
if ! command -v qemu-system-x86_64 >/dev/null; then
    echo "SKIPPED: qemu-system-x86_64 is not installed; scripts/system-test.sh installs what the system tests need"
    exit 77
fi
kver=$(fw_system_kernel_version) || { echo "run.sh: no kernel with a module tree under /boot and /lib/modules" >&2; exit 1; }
for prog in fw_recovery tools/fw_upgrader tools/fwpack; do
    [ -x "$build/$prog" ] || { echo "run.sh: $build/$prog is not built" >&2; exit 1; }
done

# The base initramfs and the uncompressed kernel (it boots directly,
# sparing the decompression), made once and again when their inputs
# change; scenarios running in parallel wait for each other here.
cache=$build/tests/system/cache
mkdir -p "$cache" "$build/tests/system/logs"
base=$cache/base-$kver.cpio.gz
kernel=$cache/vmlinux-$kver
(
    flock 9
    if [ ! -s "$base" ] || [ -n "$(find "$here/guest" "$here/mkinitramfs.sh" "$src/dialect" -newer "$base" 2>/dev/null | head -1)" ]; then
        echo "== building the base initramfs for $kver"
        bash "$here/mkinitramfs.sh" "$base" "$kver"
    fi
    if [ ! -s "$kernel" ]; then
        bz=/boot/vmlinuz-$kver
        # The compressed kernel inside the bzImage: try each xz, gzip or
        # zstd stream start until one unpacks to an ELF image.
        for pos in $(LC_ALL=C grep -abo $'\xfd7zXZ\|\x1f\x8b\x08\|\x28\xb5\x2f\xfd' "$bz" | cut -d: -f1); do
            for unpack in "xz -dcq --single-stream" "gzip -dcq" "zstd -dcq"; do
                { tail -c +$((pos + 1)) "$bz" | $unpack > "$kernel.tmp"; } 2>/dev/null || true
                [ "$(head -c 4 "$kernel.tmp" | od -A n -t x1 | tr -d ' ')" = 7f454c46 ] && break 2
            done
            rm -f "$kernel.tmp"
        done
        if [ -s "$kernel.tmp" ]; then mv "$kernel.tmp" "$kernel"; else cp "$bz" "$kernel"; fi
    fi
) 9> "$cache/lock"

work=$(mktemp -d "$build/tests/system/work-$name-XXXXXX")
cleanup() { [ "${KEEP:-0}" = 1 ] && echo "== kept $work" || rm -rf "$work"; }
trap cleanup EXIT

# What the scenario puts in the guest: DEVROOT is the guest's root (its
# /etc, pictures, ...), PAYLOAD its /payload (images, packages, the
# expected values in expect.sh); WORK holds the disk images.
DEVROOT=$work/root
PAYLOAD=$DEVROOT/payload
WORK=$work
FWPACK=$build/tools/fwpack
mkdir -p "$PAYLOAD" "$DEVROOT/etc"
: > "$PAYLOAD/expect.sh"
QEMU_ARGS=()
. "$here/scenarios/$name.sh"
prepare
fw_copy_prog "$DEVROOT" "$build/fw_recovery" /usr/bin/fw_recovery
fw_copy_prog "$DEVROOT" "$build/tools/fw_upgrader" /usr/bin/fw_upgrader
install -m 0644 "$here/scenarios/$name.guest" "$DEVROOT/scenario.sh"
(cd "$DEVROOT" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) > "$work/payload.cpio"
# The payload is mostly random bytes: appended uncompressed, it costs the
# guest no decompression.
# An archive after a compressed one must start on a 4-byte boundary; the
# kernel skips the zeros in between.
{ cat "$base"; head -c $(( (4 - $(stat -c %s "$base") % 4) % 4 )) /dev/zero; cat "$work/payload.cpio"; } > "$work/initrd"

boot() {
    log=$1
    rc=0
    local control=()
    [ -z "${3:-}" ] || control=(-qmp "unix:$3,server=on,wait=off")
    timeout --kill-after=10 "${FW_VM_TIMEOUT:-300}" qemu-system-x86_64 \
        -accel tcg -cpu max -m "${FW_VM_MEMORY:-1024}" -smp 1 \
        -nodefaults -no-user-config -display none -no-reboot -monitor none \
        -serial "file:$log" \
        -device isa-debug-exit,iobase=0xf4,iosize=0x01 \
        -kernel "$kernel" -initrd "$2" \
        -append "console=ttyS0 panic=-1 loglevel=4 rdinit=/init" \
        "${control[@]}" "${QEMU_ARGS[@]}" > "$work/qemu.out" 2>&1 || rc=$?
}

started=$(date +%s%N)
if [ -r "$here/scenarios/$name.guest2" ]; then
    cut_log=$build/tests/system/logs/$name.cut.log
    rm -f "$cut_log"
    if declare -F power_cut >/dev/null; then
        # The QMP socket's path must stay short.
        qmp=$work/qmp.sock
        [ ${#qmp} -lt 100 ] || qmp=$(mktemp -u "${TMPDIR:-/tmp}/fwqmp-XXXXXX")
        power_cut "$qmp" "$cut_log" > "$work/cut.out" 2>&1 &
        cutter=$!
        boot "$cut_log" "$work/initrd" "$qmp"
        cut_rc=0
        wait "$cutter" || cut_rc=$?
        rm -f "$qmp"
        cat "$work/cut.out"
        [ "$cut_rc" != 0 ] || echo "FWTEST POWER CUT from outside: $(cat "$work/cut.out")" >> "$cut_log"
    else
        boot "$cut_log" "$work/initrd"
    fi
    if [ "$rc" != 0 ] || ! grep -q "FWTEST POWER CUT" "$cut_log"; then
        echo "FAIL $name: the first guest did not cut its power (status $rc); its log's tail:"
        tail -n "${FW_LOG_TAIL:-60}" "$build/tests/system/logs/$name.cut.log" | sed 's/^/    | /'
        exit 1
    fi
    echo "== $name: the power failed in the first guest; the second boots on the same disks"
    if declare -F judge_cut >/dev/null && ! judge_cut; then
        echo "FAIL $name: the disk images after the cut could not be judged"
        exit 1
    fi
    install -m 0644 "$here/scenarios/$name.guest2" "$DEVROOT/scenario.sh"
    (cd "$DEVROOT" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) > "$work/payload.cpio"
    { cat "$base"; head -c $(( (4 - $(stat -c %s "$base") % 4) % 4 )) /dev/zero; cat "$work/payload.cpio"; } > "$work/initrd"
fi
boot "$build/tests/system/logs/$name.log" "$work/initrd"
log=$build/tests/system/logs/$name.log
secs=$(( ($(date +%s%N) - started) / 1000000 ))
secs=$((secs / 1000)).$(printf '%03d' $((secs % 1000)) | cut -c1)

grep -E '^(ok|not ok) - ' "$log" || true
if [ "$rc" = 1 ] && declare -F judge_end >/dev/null && ! judge_end; then
    echo "FAIL $name (${secs} s): the disk images after the last boot are not judged as expected"
    exit 1
fi
case $rc in
1) echo "PASS $name (${secs} s)"; exit 0 ;;
3) why="the guest's checks failed" ;;
124|137) why="the VM did not finish within ${FW_VM_TIMEOUT:-300} s" ;;
0) why="the guest powered off without a verdict" ;;
*) why="qemu failed (status $rc): $(tail -5 "$work/qemu.out" | tr '\n' ' ')" ;;
esac
echo "FAIL $name (${secs} s): $why; the guest log's tail ($log):"
tail -n "${FW_LOG_TAIL:-60}" "$log" | sed 's/^/    | /'
exit 1
