#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the guest's base initramfs from the host's packages: busybox and
# its applets (the device's shell and base tools), the real storage tools
# with their shared libraries, the trimmed and depmod-indexed module tree
# of the installed kernel, the device's tool dialect and the guest's init.
#
#   mkinitramfs.sh OUT.cpio.gz KERNEL_VERSION
set -euo pipefail
out=$1 kver=$2
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)

root=$(mktemp -d "${TMPDIR:-/tmp}/fw-initramfs-XXXXXX")
trap 'rm -rf "$root"' EXIT

# Copies a program (dereferenced) to PATH_IN_GUEST with every shared
# library it needs at the path the loader will look for.
copy_prog() {
    local from=$1 to=$2 lib
    rm -f "$root$to"
    install -D -m 0755 "$(readlink -f "$from")" "$root$to"
    for lib in $(ldd "$from" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}'); do
        [ -e "$root$lib" ] || install -D -m 0755 "$(readlink -f "$lib")" "$root$lib"
    done
}

mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,etc,proc,sys,dev,tmp,run,mnt,lib,var,root}
bb=$(command -v busybox)
copy_prog "$bb" /bin/busybox
for applet in $("$bb" --list-full); do
    [ -e "$root/$applet" ] || ln -s /bin/busybox "$root/$applet"
done

# The real tools, where busybox has its own of the name they win.
for tool in pv lzop mkfs.ext4 mke2fs e2fsck dumpe2fs debugfs mkfs.exfat \
            flash_erase nanddump nandwrite ubiformat ubiattach ubidetach ubimkvol ubinfo mtdinfo; do
    p=$(PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v "$tool") || { echo "mkinitramfs: $tool is not installed" >&2; exit 1; }
    case $p in
    */sbin/*) copy_prog "$p" "/usr/sbin/$tool" ;;
    *) copy_prog "$p" "/usr/bin/$tool" ;;
    esac
    rm -f "$root/bin/$tool" "$root/sbin/$tool"
done
[ -r /etc/mke2fs.conf ] && cp /etc/mke2fs.conf "$root/etc/"

# The kernel modules the scenarios use, with what they depend on; the
# kernel's own on-demand loads (compressors, checksums) are listed too.
mods="zstd_compress zstd crc32c_generic mtd bch nandcore nand nandsim ubi crc16 ubifs
      exfat nls_utf8 loop crc32c-intel jbd2 mbcache ext4
      virtio_ring virtio_pci virtio_blk mmc_core sdhci cqhci sdhci-pci mmc_block"
mdir=/lib/modules/$kver
for m in $mods; do
    modprobe -S "$kver" --show-depends "$m" | while read -r kind path _; do
        [ "$kind" = insmod ] || continue
        rel=${path#"$mdir"/}
        case $path in
        *.ko.xz) install -D /dev/null "$root$mdir/${rel%.xz}"; xz -dc "$path" > "$root$mdir/${rel%.xz}" ;;
        *.ko.zst) install -D /dev/null "$root$mdir/${rel%.zst}"; zstd -qdc "$path" > "$root$mdir/${rel%.zst}" ;;
        *) install -D -m 0644 "$path" "$root$mdir/$rel" ;;
        esac
    done
done
cp "$mdir"/modules.builtin "$mdir"/modules.order "$root$mdir/" 2>/dev/null || true
[ -r "$mdir/modules.builtin.modinfo" ] && cp "$mdir/modules.builtin.modinfo" "$root$mdir/"
depmod -b "$root" "$kver"

# The device's tool dialect, ahead of the real tools on PATH.
mkdir -p "$root/dialect"
for f in "$src"/dialect/*; do
    case $f in *.md) continue ;; esac
    install -m 0755 "$f" "$root/dialect/"
done

# The guest's init, its test helpers and the device programs that only
# the device has (stood in for, see README.md).
install -m 0755 "$here/guest/init" "$root/init"
install -m 0644 "$here/guest/fwtest.sh" "$root/lib/fwtest.sh"
mkdir -p "$root/standin"
install -m 0755 "$here/guest/standin/reboot" "$root/standin/reboot"
install -m 0755 "$here/guest/standin/restore_files.sh" "$root/usr/sbin/restore_files.sh"

(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) | gzip -1 > "$out.tmp"
mv "$out.tmp" "$out"
