# SPDX-License-Identifier: MIT
# A recovery on the eMMC device: fw_recovery pkg.bin with the package on
# the exFAT card, to the end at "reboot -f".
. "$here/scenarios/common/emmc-device.sh"
prepare() {
    emmc_device
    emmc_package
}
