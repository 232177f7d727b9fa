# SPDX-License-Identifier: MIT
# The Debian packages the system tests need on the host: the VM, its
# kernel (and module tree), the device's shell, the real storage tools
# handed into the guest, and what the host side uses to make images and
# to cut a VM's power from outside (python3, for qmp-cut.py).
# Sourced by scripts/system-test.sh and tests/system/run.sh.
fw_system_packages=(qemu-system-x86 linux-image-amd64 busybox mtd-utils pv lzop gzip
                    exfatprogs e2fsprogs fdisk cpio xz-utils kmod coreutils util-linux python3)

# Installs the packages that are missing (as root, or through sudo), with
# scripts/deps.sh's installer, which the caller has sourced.
fw_system_install_deps() { fw_install_deps "${fw_system_packages[@]}"; }

# The newest installed kernel that has its module tree: prints its version.
fw_system_kernel_version() {
    local v
    for v in $(ls /lib/modules 2>/dev/null | sort -V -r); do
        if [ -r "/boot/vmlinuz-$v" ] && [ -r "/lib/modules/$v/modules.dep" ]; then
            echo "$v"
            return 0
        fi
    done
    return 1
}

# busybox or busybox-static, whichever is installed, serves as the guest's
# shell and base tools (the dynamic one goes in with its libraries): the
# two packages exclude each other and the build's own deps install busybox.
