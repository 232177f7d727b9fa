# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM (ARMv8), whose CRC instructions the module
# uses where the CPU has them.
#   cmake -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# Debian's g++-aarch64-linux-gnu; qemu-user-static runs what is built
# (scripts/test-arm.sh arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(FW_CROSS_TRIPLE aarch64-linux-gnu)
set(FW_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
