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
# pthread_create. Without them, the cross sysroot.
if(EXISTS /lib/${FW_CROSS_TRIPLE}/libc.so.6)
  set(FW_CROSS_RUNTIME / CACHE PATH "Prefix qemu finds the target's loader and libraries under")
else()
  set(FW_CROSS_RUNTIME ${FW_CROSS_SYSROOT} CACHE PATH "Prefix qemu finds the target's loader and libraries under")
endif()

# ctest and test discovery start the programs through qemu. Programs those
# start in turn (fwsim from a test, fwsim's tools calling back into it) are
# run by the kernel through binfmt_misc, and find the loader and libraries
# through QEMU_LD_PREFIX, which the tests set (FW_TEST_ENVIRONMENT).
set(CMAKE_CROSSCOMPILING_EMULATOR ${FW_CROSS_QEMU} -L ${FW_CROSS_RUNTIME})
set(FW_TEST_ENVIRONMENT QEMU_LD_PREFIX=${FW_CROSS_RUNTIME})
