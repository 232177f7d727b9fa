# SPDX-License-Identifier: MIT
# Cross build for the device: 32-bit ARM, hard float.
#   cmake -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# Debian's g++-arm-linux-gnueabihf; qemu-user-static runs what is built, so
# ctest runs the suites on a workstation (scripts/test-arm.sh armhf).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(FW_CROSS_TRIPLE arm-linux-gnueabihf)
set(FW_CROSS_QEMU qemu-arm-static)
# GCC notes, on every vector of structs passed by value, that GCC 7.1 changed
# how such arguments are passed on ARM; everything here is built by one
# compiler, so the note says nothing about this build.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
