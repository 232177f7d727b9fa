# SPDX-License-Identifier: MIT
# A failed recovery on the eMMC device: the card holds no package.
. "$here/scenarios/common/emmc-device.sh"
prepare() {
    emmc_device
}
