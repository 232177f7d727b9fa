#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing and builds the library, fw_recovery, the tools
# and the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
fw_install_deps
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
jobs=$(fw_jobs)
cmake --build "$build" -j"$jobs"
