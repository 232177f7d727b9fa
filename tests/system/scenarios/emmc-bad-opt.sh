# SPDX-License-Identifier: MIT
# A fault on the eMMC device: the package's "opt" image is an ext4 image
# whose superblock is zeroed but for its magic, so the real kernel refuses
# to mount it.
BAD_OPT=1
. "$here/scenarios/emmc-upgrade.sh"
