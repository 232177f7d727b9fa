# SPDX-License-Identifier: MIT
# Host-side helpers of the scenarios (bash): the project's programs for
# the guest, disk images with partition tables, test data, packages and
# the variables the guest script reads.

# Copies a program (dereferenced) to GUEST_PATH under ROOT with every
# shared library it needs, at the path the loader will look for.
fw_copy_prog() {
    local root=$1 from=$2 to=$3 lib
    install -D -m 0755 "$(readlink -f "$from")" "$root$to"
    for lib in $(ldd "$from" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}'); do
        [ -e "$root$lib" ] || install -D -m 0755 "$(readlink -f "$lib")" "$root$lib"
    done
}

# disk FILE SIZE_MIB: a zeroed image with the partition table read from
# standard input (sfdisk's script format).
disk() {
    rm -f "$1"
    truncate -s "$2M" "$1"
    sfdisk --quiet --no-reread --no-tell-kernel "$1" >/dev/null
}
# part_start FILE N / part_size FILE N: the byte offset and the size of
# partition N.
part_start() { sfdisk -d "$1" | awk -v n="$2" '$1 ~ /^\// {i++; if (i == n) {sub(/.*start= */, ""); sub(/,.*/, ""); print $0 * 512}}'; }
part_size() { sfdisk -d "$1" | awk -v n="$2" '$1 ~ /^\// {i++; if (i == n) {sub(/.*size= */, ""); sub(/,.*/, ""); print $0 * 512}}'; }
# fill_part FILE N: partition N full of random bytes.
fill_part() {
    local start size
    start=$(part_start "$1" "$2") size=$(part_size "$1" "$2")
    head -c "$size" /dev/urandom | dd of="$1" bs=1M seek="$start" oflag=seek_bytes conv=notrunc status=none
}
# md5 of LEN bytes at OFF of FILE.
range_md5() { dd if="$1" bs=1M iflag=skip_bytes,count_bytes skip="$2" count="$3" status=none | md5sum | cut -d' ' -f1; }
file_md5() { md5sum < "$1" | cut -d' ' -f1; }

# random FILE SIZE
random() { head -c "$2" /dev/urandom > "$1"; }

# kernel_image FILE SIZE: a kernel of SIZE bytes in all, as the boot loader
# takes it: random data behind mkimage's 64-byte image header.
kernel_image() {
    head -c $(($2 - 64)) /dev/urandom > "$1.data"
    mkimage -A arm -O linux -T kernel -C none -a 0x80008000 -e 0x80008000 -n kernel -d "$1.data" "$1" >/dev/null
    rm -f "$1.data"
}

# expect NAME VALUE: a variable for the guest script (payload/expect.sh).
expect() { printf '%s=%q\n' "$1" "$2" >> "$PAYLOAD/expect.sh"; }

# The four error pictures, each its own random bytes, under the device
# root; their MD5s as PIC_CARD_ERR, PIC_DAMAGED, PIC_NO_FW, PIC_INIT_FAIL.
pictures() {
    local n v
    for n in card_err:PIC_CARD_ERR damaged_fw:PIC_DAMAGED no_fw:PIC_NO_FW init_fail:PIC_INIT_FAIL; do
        random "$DEVROOT/fw_gui_rimage_${n%%:*}.raw" 1382400
        v=$(file_md5 "$DEVROOT/fw_gui_rimage_${n%%:*}.raw")
        expect "${n#*:}" "$v"
    done
}

# le32_at FILE OFF VALUE: stores a little-endian word.
le32_at() {
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($3 & 255)) $((($3 >> 8) & 255)) $((($3 >> 16) & 255)) $((($3 >> 24) & 255)))" |
        dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
byte_at() { printf "$(printf '\\%03o' "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

# A drive for qemu: -drive of FILE with id ID; DRIVE_OPTS_ID, when set,
# adds its options (throttling.bps-write=N).
drive() {
    local opts="DRIVE_OPTS_$1"
    QEMU_ARGS+=(-drive "if=none,id=$1,file=$2,format=raw${!opts:+,${!opts}}")
}
# An SD host controller at PCI slot SLOT, with the card image FILE (none
# for an empty slot).
sd_slot() {
    QEMU_ARGS+=(-device "sdhci-pci,addr=$1")
    if [ -n "${2:-}" ]; then
        drive "sd$1" "$2"
        QEMU_ARGS+=(-device "sd-card,drive=sd$1")
    fi
}
