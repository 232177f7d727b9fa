#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/:
# tables and mount tables by hand, packages by fwpack, boot blocks as the
# factory writes them. The files are committed; run this only to remake
# them (BUILD_DIR, default build, must hold tools/fwpack).
set -euo pipefail
cd "$(dirname "$0")/.."
fwpack=${BUILD_DIR:-build}/tools/fwpack
[ -x "$fwpack" ] || { echo "no $fwpack: build the tools first" >&2; exit 1; }
out=fuzz/corpus
rm -rf "$out"
for t in part_table image_table gui_info bootloader_version package_info verify boot_block mounts fwinfo manifest \
         public_key secret_key signature image_content; do
    mkdir -p "$out/$t"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A little-endian word as printf escapes.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
# n bytes of a repeated character.
fill() { head -c "$2" /dev/zero | tr '\0' "$1"; }

# --- partition tables ---
t=$out/part_table
cat > "$t/emmc" <<'TAB'
# name      device               n  image            n  compr  kind  option  mount
bootloader  /dev/mmcblk0p1       0  bootloader.bin   0  None   raw
kernel      /dev/mmcblk0p2       0  uImage           0  None   raw
platform    /dev/mmcblk0p3       0  platform.img     0  GZIP   ext4  -q      /mnt/root
opt         /dev/mmcblk0p4       0  opt.img          0  LZO    ext4  -q      /opt
snapshot    /dev/mmcblk0p5       0  snapshot.img     0  None   raw
TAB
cat > "$t/nand" <<'TAB'
ipl     /dev/mtd0  0  ipl.bin      0  None  mtd
kernel  /dev/mtd1  0  uImage       0  None  mtd
rootfs  /dev/mtd2  0  rootfs.img   0  None  ubifs  /dev/ubi2  /mnt/root
user    /dev/mtd3  0  user.img     0  GZIP  ubifs  /dev/ubi3_0  /mnt/user  extra  ignored words
TAB
printf 'a /dev/a 12k img -7 gzip ext4 -q /mnt/a\nb /dev/b abc img 99999999999 None EXT4 opt /b\nc /dev/c 1 img 2 LZOP raw\n' > "$t/bad-words"
printf 'a /dev/a 0 img 0 None raw\nb /dev/b 0 img 0 None raw\nc /dev/c 0 img 0 None\n' > "$t/too-few-fields"
printf '\t \n#only a comment\n  # indented comment\n\r\n\f\v\n' > "$t/comments-and-blanks"
{ printf 'long /dev/long 0 img 0 None ext4 '; fill o 1500; printf ' /mnt/long\n'; } > "$t/long-line"
{ for i in $(seq 1 25); do printf 'p%d /dev/p%d %d img%d.bin 0 None raw\n' "$i" "$i" "$i" "$i"; done; } > "$t/25-entries"
printf 'x /dev/x 0 img 0 None raw' > "$t/no-final-newline"

# --- image tables ---
t=$out/image_table
printf 'uImage\nbootloader.bin\nplatform.img\nopt.img\nrom.bin\n' > "$t/emmc"
printf '# images in directory order\nuImage   # the kernel\n\n   rom.bin extra words\n#rom.bin\n' > "$t/comments"
{ for i in $(seq 1 20); do printf 'image%d.bin\n' "$i"; done; } > "$t/20-names"
{ fill r 600; printf '\nrom.bin\n'; } > "$t/long-line"
printf 'rom.bin' > "$t/no-final-newline"

# --- display settings ---
t=$out/gui_info
printf 'width 720\nheight 480\n' > "$t/720x480"
printf '# display\n\nwidth 99999999999 px\nheight -5\ndepth 16\n' > "$t/odd-numbers"
printf 'width\n' > "$t/too-few-fields"
{ for i in $(seq 1 12); do printf 'height %d\n' "$i"; done; printf 'width 800\n'; } > "$t/beyond-ten-lines"
{ printf 'width '; fill 7 200; printf '\n'; } > "$t/long-line"

# --- version information (line 5: boot loader) ---
t=$out/bootloader_version
printf 'system 2.1.0\nkernel 4.19\nrootfs 2.1.0\nmicom 1.0\n1.0.2\n' > "$t/five-lines"
printf '1.0.2\n' > "$t/one-line"
printf 'a\nb\nc\nd\n1.0.2-rc1' > "$t/no-final-newline"
{ printf 'a\nb\nc\nd\n'; fill 9 120; printf '\n'; } > "$t/long-fifth-line"
{ fill x 200; printf '\nb\nc\nd\ne\nf\n'; } > "$t/long-first-line"

# --- mount tables ---
t=$out/mounts
cat > "$t/device" <<'TAB'
rootfs / rootfs rw 0 0
proc /proc proc rw,relatime 0 0
/dev/mmcblk0p3 /mnt/root ext4 rw,relatime,data=ordered 0 0
ubi2:rootfs /mnt/rootfs ubifs rw,relatime 0 0
/dev/mmcblk1p1 /mnt/mmc vfat rw,relatime,fmask=0022 0 0
TAB
printf 'short record\n/dev/a /mnt/root ext4 rw x y\n/dev/b /mnt/root ext4 rw 99999999999 -1\n' > "$t/short-and-bad-numbers"
{ printf '/dev/a '; fill d 300; printf ' ext4 rw 0 0\n/dev/b /mnt/root '; fill t 270; printf ' rw 0 0\n'; } > "$t/long-words"
printf '/dev/a\t/mnt/root\text4\trw\t0\t0' > "$t/tabs-no-final-newline"

# --- packages ---
# The kernel as the boot loader takes it: 3000 bytes with mkimage's header.
head -c $((3000 - 64)) /dev/urandom > "$work/zImage"
mkimage -A arm -O linux -T kernel -C none -a 0x80008000 -e 0x80008000 -n kernel -d "$work/zImage" "$work/uImage" \
    >/dev/null
head -c 700 /dev/urandom > "$work/rom.bin"
printf 'tiny' > "$work/tiny"
: > "$work/empty"
"$fwpack" -o "$work/zef.bin" --proj ABC --user 1.0.0 --date 2024-03-05 "$work/uImage:4.19" "$work/rom.bin:1.0" >/dev/null
"$fwpack" -o "$work/klv3.bin" --magic KLV3 --proj K3 --user 2.1 --date 20140101 "$work/tiny:0.1" >/dev/null
"$fwpack" -o "$work/fifteen.bin" --proj ABC $(for i in $(seq 1 15); do printf '%s ' "$work/tiny"; done) >/dev/null
"$fwpack" -o "$work/empty-image.bin" --proj ABC "$work/empty" "$work/tiny" >/dev/null
cp "$work/zef.bin" "$work/flipped.bin"
printf '\x55' | dd of="$work/flipped.bin" bs=1 seek=1000 conv=notrunc status=none
head -c 2000 "$work/zef.bin" > "$work/cut.bin"
cp "$work/zef.bin" "$work/bad-offset.bin"
printf "$(le32 113)" | dd of="$work/bad-offset.bin" bs=1 seek=$((64 + 8)) conv=notrunc status=none
cp "$work/zef.bin" "$work/huge-size.bin"
printf "$(le32 0xFFFFFFFF)" | dd of="$work/huge-size.bin" bs=1 seek=64 conv=notrunc status=none
head -c 40 "$work/zef.bin" > "$work/short-header.bin"
for t in package_info verify fwinfo; do
    for p in zef klv3 fifteen empty-image flipped cut bad-offset huge-size short-header; do
        cp "$work/$p.bin" "$out/$t/$p"
    done
done

# --- boot blocks: boot0's sector, then the image table ---
vectors=(0xEA000007 0xEA000009 0xEA000009 0xEA000009 0xEA000009 0xEAFFFFFE 0xEA000008 0xEA000008
         0x02000000 0xF1020013 0xE3A00102 0xE1A0F000 0xEAFFFFFE 0xEAFFFFFE 0xEAFFFFFE 0xEAFFFFFE
         0xEAFFFFFE 0xEAFFFFFE)
text() { printf '%s' "$1"; head -c $(($2 - ${#1})) /dev/zero; }
{
    for i in $(seq 0 63); do printf "$(le32 "${vectors[$i]:-0xFFFFFFFF}")"; done
    text KOLVA3_ 8; text K3_TQA_ES__ 12; text REV0000 8; printf "$(le32 4)"
    printf "$(le32 0)$(le32 125)$(le32 0x02000200)"; text bootloader.bin 20
    printf "$(le32 163841)$(le32 6836)$(le32 0x86007FC0)"; text uImage 20
    printf "$(le32 0)$(le32 293)$(le32 0x18000000)"; text devicem4.bin 20
    printf "$(le32 184321)$(le32 58594)$(le32 0x80000000)"; text rom.bin 20
    for i in $(seq 0 31); do printf "\\x$(printf %02x $((0xC0 + i)))"; done
    head -c 64 /dev/zero
} > "$work/factory"
t=$out/boot_block
cp "$work/factory" "$t/factory-no-table"
{ cat "$work/factory"; printf 'uImage\nbootloader.bin\nplatform.img\nopt.img\nrom.bin\n'; } > "$t/factory-emmc-table"
{ cat "$work/factory"; printf '# rom first\nrom.bin\n'; } > "$t/factory-rom-first"
{ cat "$work/factory"; for i in $(seq 1 16); do printf 'image%d\n' "$i"; done; printf 'rom.bin\n'; } > "$t/rom-beyond-directory"
head -c 100 "$work/factory" > "$t/short-sector"
head -c 449 "$work/factory" > "$t/sector-to-upgrade-mode"
# --- fwpack manifests: the manifest, then a NUL and an image table ---
t=$out/manifest
printf 'uImage uImage 4.19\nplatform.img platform.img 1.0 gzip\nopt.img /abs/opt.img - lzo\n\0uImage\nbootloader.bin\nplatform.img\nopt.img\nrom.bin\n' > "$t/emmc-with-table"
printf '# kernel first\nuImage uImage # the kernel\n\n  rom.bin rom.bin 1.0 none\n' > "$t/comments"
printf 'uImage uImage 1 gzip extra\n' > "$t/five-words"
printf 'uImage uImage 1 bzip2\n' > "$t/unknown-compression"
printf 'uImage a\nuImage b\n' > "$t/named-twice"
printf 'rom.bin rom.bin\n\0uImage\nbootloader.bin\n' > "$t/not-in-table"
printf 'uImage uImage\n\0uImage\nuImage\nrom.bin\n' > "$t/table-lists-a-name-twice"

# --- minisign keys and signatures (Debian's minisign) ---
if command -v minisign >/dev/null; then
    (cd "$work" && minisign -G -W -f -p plain.pub -s plain.key >/dev/null &&
        printf 'pw\npw\n' | minisign -G -f -p sealed.pub -s sealed.key >/dev/null &&
        minisign -S -s plain.key -m zef.bin -x prehashed.sig -t 'timestamp:1700000000	file:zef.bin	hashed' &&
        minisign -S -l -s plain.key -m zef.bin -x legacy.sig -t 'release 7')
    t=$out/public_key
    cp "$work/plain.pub" "$t/plain"
    sed 's/$/\r/' "$work/plain.pub" > "$t/crlf"
    tail -n 1 "$work/plain.pub" > "$t/no-comment"
    sed '2s/^RW/Rx/' "$work/plain.pub" > "$t/other-algorithm"
    head -c 60 "$work/plain.pub" > "$t/cut"
    t=$out/secret_key
    cp "$work/plain.key" "$t/unencrypted"
    cp "$work/sealed.key" "$t/encrypted"
    sed '2s/AAAAAAAAAA=$/AAAABAAAAA=/' "$work/plain.key" > "$t/damaged-checksum"
    head -c 120 "$work/sealed.key" > "$t/cut"
    t=$out/signature
    cp "$work/prehashed.sig" "$t/prehashed"
    cp "$work/legacy.sig" "$t/legacy"
    sed 's/$/\r/' "$work/prehashed.sig" > "$t/crlf"
    head -c 150 "$work/prehashed.sig" > "$t/cut"
    sed '2s/^RU/Rx/' "$work/prehashed.sig" > "$t/other-algorithm"
    { head -n 2 "$work/prehashed.sig"; printf 'trusted comment: '; fill c 9000; printf '\n'; tail -n 1 "$work/prehashed.sig"; } \
        > "$t/long-comment"
else
    echo "no minisign: the key and signature corpora are left empty" >&2
fi

# --- content checkers: a kernel, the first blocks of a UBI image, an ext4
# superblock; the first byte picks the checker, the next two its capacity
# or geometry (fuzz/image_content.cpp) ---
t=$out/image_content
if command -v mkimage >/dev/null && command -v ubinize >/dev/null && command -v mkfs.ext4 >/dev/null; then
    (cd "$work" && head -c 1000 /dev/urandom > k &&
        mkimage -A arm -O linux -T kernel -C none -a 0x80008000 -e 0x80008000 -n k -d k uImage >/dev/null &&
        mkdir -p vol/etc && echo x > vol/etc/h && mkfs.ubifs -r vol -m 512 -e 15360 -c 40 -o v.ubifs &&
        printf '[rw]\nmode=ubi\nimage=v.ubifs\nvol_id=0\nvol_type=dynamic\nvol_name=rw\n' > v.cfg &&
        ubinize -o v.ubi -m 512 -p 16384 v.cfg 2>/dev/null &&
        truncate -s 1M e.img && mkfs.ext4 -q -F -b 1024 e.img 2>/dev/null)
    { printf '\x00\xff\x04'; cat "$work/uImage"; } > "$t/uimage"
    { printf '\x01\x03\x1b'; head -c 65536 "$work/v.ubi"; } > "$t/ubi-four-blocks"
    { printf '\x02\x01\x14'; head -c 2048 "$work/e.img"; } > "$t/ext4-superblock"
else
    echo "no mkimage, ubinize or mkfs.ext4: the content checkers' corpus is left empty" >&2
fi

du -sb "$out" | cut -f1 | xargs printf 'corpus: %s bytes\n'
