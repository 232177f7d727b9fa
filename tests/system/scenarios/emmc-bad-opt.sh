# SPDX-License-Identifier: MIT
# A fault on the eMMC device: the package's "opt" image is an ext4 image
# with a sound superblock that asks for an incompatible feature no kernel
# has, so the real kernel refuses to mount it.
BAD_OPT=1
. "$here/scenarios/emmc-upgrade.sh"
