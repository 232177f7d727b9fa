#!/bin/sh
# SPDX-License-Identifier: MIT
# The device's preference restore script, which the eMMC "opt"
# post-procedure runs; here it only records the call.
echo "restore_files.sh $*" >> /run/restore_files.calls
exit 0
