#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# mkfs.ext4, dumpe2fs and the mtd tools live in sbin, which a plain user's
# PATH may lack.
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
. scripts/jobs.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(fw_jobs)"
