# SPDX-License-Identifier: MIT
# The NAND device shared by the MTD scenarios (host part): the nandsim
# layout (erase blocks of 128 KiB, pages of 2048 bytes, sub-pages of 512),
# its tables, the error pictures, the SD card slot at PCI slot 6 behind an
# empty slot 5 (so the card is mmc1: /dev/mmcblk1p1), and the UBI images.
#
#   mtd0 ipl 2 | mtd1 pnlbl 4 | mtd2 uImage 32 | mtd3 platform 96 (ubifs, /dev/ubi0)
#   mtd4 rw 96 (ubifs, /dev/ubi1 on /mnt/root) | mtd5 snapshot 8 | mtd6 pcache 8
#   mtd7 adjust 8 | mtd8 the rest
MTD_PARTS=2,4,32,96,96,8,8,8
mtd_device() {
    cat > "$DEVROOT/etc/parttab" <<'PT'
# name     device     n  image         n  compr kind   option    mount
ipl        /dev/mtd0  0  ipl.bin       0  None  mtd
pnlbl      /dev/mtd1  0  pnlbl.bin     0  None  mtd
uImage     /dev/mtd2  0  uImage        0  None  mtd
platform   /dev/mtd3  0  platform.ubi  0  None  ubifs  /dev/ubi0 /mnt/platform
rw         /dev/mtd4  0  rw.ubi        0  None  ubifs  /dev/ubi1 /mnt/root
snapshot   /dev/mtd5  0  snapshot.img  0  None  mtd
pcache     /dev/mtd6  0  pcache.img    0  None  mtd
adjust     /dev/mtd7  0  adjust.img    0  None  mtd
PT
    printf '%s\n' uImage ipl.bin pnlbl.bin platform.ubi rw.ubi > "$DEVROOT/etc/imagetab"
    pictures
    disk "$WORK/card.img" 64 <<'PT'
label: dos
start=2048, type=7
PT
    sd_slot 5
    sd_slot 6 "$WORK/card.img"
    expect MTD_PARTS "$MTD_PARTS"
    install -m 0644 "$here/scenarios/common/mtd-device.guest" "$PAYLOAD/mtd-device.sh"
}

# ubi_image OUT DIR VOLUME: a UBI image of one dynamic, auto-resized
# volume holding a UBIFS of DIR, for this NAND (LEB 129024 with sub-pages).
ubi_image() {
    local out=$1 dir=$2 vol=$3
    mkfs.ubifs -q -r "$dir" -m 2048 -e 129024 -c 60 -o "$out.ubifs"
    cat > "$out.cfg" <<CFG
[$vol]
mode=ubi
image=$out.ubifs
vol_id=0
vol_type=dynamic
vol_name=$vol
vol_flags=autoresize
CFG
    ubinize -o "$out" -m 2048 -p 128KiB -s 512 "$out.cfg" 2>/dev/null
    rm -f "$out.ubifs" "$out.cfg"
}

# mtd_package OUT PLATFORM RW: the NAND scenarios' package for the project
# K3N: uImage, ipl.bin and pnlbl.bin under $WORK and the UBI images
# PLATFORM and RW, in the device's image table's order.
mtd_package() {
    cat > "$WORK/manifest" <<M
uImage       uImage        4.19
ipl.bin      ipl.bin       1.0
pnlbl.bin    pnlbl.bin     1.0
platform.ubi $2  1.0
rw.ubi       $3  1.0
M
    "$FWPACK" -o "$1" --proj K3N --user 1.0.0 --date 2024-03-05 \
        --manifest "$WORK/manifest" --imagetab "$DEVROOT/etc/imagetab" >/dev/null
}
