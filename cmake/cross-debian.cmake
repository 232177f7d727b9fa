# SPDX-License-Identifier: MIT
# What the two ARM toolchain files share: Debian's cross compilers for
# FW_CROSS_TRIPLE, their libraries under /usr/FW_CROSS_TRIPLE, and qemu user
# mode as the emulator that runs the built programs.
set(FW_CROSS_SYSROOT /usr/${FW_CROSS_TRIPLE})
set(CMAKE_C_COMPILER ${FW_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FW_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH ${FW_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Where the built programs find their loader and libraries when they run.
# With Debian's multiarch packages for the target (libc6, libstdc++6, zlib1g
# of FW_CROSS_TRIPLE under /lib/FW_CROSS_TRIPLE) that is the host's own tree:
# the loader searches those directories first, and a loader from the cross
# sysroot with the multiarch libc (two builds of glibc) crashes in
# pthread_create. Without them, the cross sysroot. Looked at on every
# configure, as it follows what the machine has; -DFW_CROSS_RUNTIME=DIR
# chooses.
if(FW_CROSS_RUNTIME)
  set(fw_cross_runtime ${FW_CROSS_RUNTIME})
elseif(EXISTS /lib/${FW_CROSS_TRIPLE}/libc.so.6)
  set(fw_cross_runtime /)
else()
  set(fw_cross_runtime ${FW_CROSS_SYSROOT})
endif()

# ctest and test discovery start the programs through qemu. Programs those
# start in turn (fwsim from a test, fwsim's tools calling back into it) are
# run by the kernel through binfmt_misc, and find the loader and libraries
# through QEMU_LD_PREFIX, which the tests set (FW_TEST_ENVIRONMENT).
set(CMAKE_CROSSCOMPILING_EMULATOR ${FW_CROSS_QEMU} -L ${fw_cross_runtime})
# The target's multiarch libraries (libpng for the picture tools) are then
# found there too: under /usr/lib/FW_CROSS_TRIPLE, which holds nothing of
# the host's.
if(fw_cross_runtime STREQUAL "/")
  list(APPEND CMAKE_FIND_ROOT_PATH /)
endif()
set(FW_TEST_ENVIRONMENT QEMU_LD_PREFIX=${fw_cross_runtime})
# pkg-config (libsodium) reads the target's multiarch .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${FW_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)

# Target libraries from outside both trees (a zlib built from source where
# multiarch cannot be had), for the programs ctest starts.
set(FW_CROSS_LIBRARY_PATH "" CACHE PATH "Directory of further target libraries the tests load")
if(FW_CROSS_LIBRARY_PATH)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -E LD_LIBRARY_PATH=${FW_CROSS_LIBRARY_PATH})
endif()
