#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project under a sanitizer and runs its tests there.
#
#   bash scripts/sanitize.sh [address|thread]     (default: address)
#
# address: AddressSanitizer with UBSan in build-asan (BUILD_DIR overrides),
#          the whole suite, the simulator included, but the power-loss
#          guard's sweeps (the native suite runs them).
# thread:  ThreadSanitizer in build-tsan, the verification tests with their
#          progress thread, the CRC tests, and the fuzz corpora of the
#          verification and of fwinfo (both start the progress thread).
# Exits non-zero when a build step fails, a test fails or a sanitizer
# reports anything (every report aborts its test).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

mode=${1:-address}
jobs=$(fw_jobs)
case "$mode" in
address)
    # GCC's runtimes: libasan and libubsan come with g++.
    fw_install_deps libasan8 libubsan1
    build=${BUILD_DIR:-build-asan}
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_SANITIZE_ADDRESS=ON -DFW_SANITIZE_THREAD=OFF \
        -DFW_BUILD_SIM=ON -DFW_BUILD_TOOLS=ON -DFW_BUILD_TESTS=ON
    cmake --build "$build" -j"$jobs"
    # The power-loss guard reruns every sweep of the demo packages, a few
    # minutes under ASan on 2 cores: the native suite runs it, and the
    # sweep's code runs here in the sweep tool's and the third device's
    # tests.
    tests=(-E '^PowerLossSweeps\.')
    ;;
thread)
    fw_install_deps libtsan2
    build=${BUILD_DIR:-build-tsan}
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_SANITIZE_THREAD=ON -DFW_SANITIZE_ADDRESS=OFF \
        -DFW_BUILD_SIM=OFF -DFW_BUILD_TOOLS=OFF -DFW_BUILD_TESTS=ON
    cmake --build "$build" -j"$jobs" --target test_package test_regression
    tests=(-R '^(Verify|Crc32|Crc32Stream)\.|^SignatureTest\.(AProgressMode|TheSignedReads)|^Corpus/[A-Za-z]+\.[A-Za-z]+/(verify|fwinfo)_')
    ;;
*)
    echo "usage: $0 [address|thread]" >&2
    exit 2
    ;;
esac

# A report aborts the process: a test that only printed one would pass.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# mkfs.ext4, dumpe2fs and the mtd tools live in sbin.
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --no-tests=error ${tests[@]+"${tests[@]}"}
