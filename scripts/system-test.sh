#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The system tests: installs what is missing (the build's packages and
# the VM's), builds with the system scenarios registered and runs them
# (ctest -L system), as many VMs at once as there are cores. Prints each
# scenario's verdict and time and a summary.
#
#   bash scripts/system-test.sh [ctest options...]     e.g. -R mtd
#
# BUILD_DIR (default build-system: its own, so that the option stays off in
# the build that scripts/test.sh uses) is the build directory; the guest logs are in
# BUILD_DIR/tests/system/logs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
jobs=$(fw_jobs)
. tests/system/deps.sh
fw_install_deps
fw_system_install_deps
build=${BUILD_DIR:-build-system}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_SYSTEM_TESTS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target fw_recovery fw_upgrader fwpack fwsim >/dev/null
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
started=$(date +%s)
status=0
ctest --test-dir "$build" -L system -j"$jobs" --output-on-failure "$@" || status=$?
echo "== system tests: $(( $(date +%s) - started )) s with $jobs jobs; guest logs in $build/tests/system/logs"
exit $status
