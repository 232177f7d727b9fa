// SPDX-License-Identifier: MIT
// Fine: the declared exception, log/ mounting the flash log through
// partition/'s mount helper.
#include "fwupgrade.h"

int mount_flash_log() { return fw_mount_by_path("/mnt/log", 0); }
