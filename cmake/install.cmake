# SPDX-License-Identifier: MIT
# What an install puts where, by component:
#   library      the shared library
#   development  header, static library, pkg-config file, CMake package
#   tools        fwpack, fwinfo, fwpicture, fwsim (bin/) and their bash
#                completion, installed by default
#   doc          docs/ and, when help2man is found, man pages
#   device       fw_recovery and fw_upgrader (sbin/): they write the device
#                they run on, so only `--component device` or
#                FW_INSTALL_DEVICE_PROGRAMS=ON installs them.
include(CMakePackageConfigHelpers)

# A device program: sbin/, component "device", left out of a plain install
# unless FW_INSTALL_DEVICE_PROGRAMS is on.
function(fw_install_device_program target)
  if(FW_INSTALL_DEVICE_PROGRAMS)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT device)
  else()
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT device EXCLUDE_FROM_ALL)
  endif()
endfunction()

# A workstation tool: bin/, component "tools".
function(fw_install_tool target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endfunction()

fw_install_device_program(fw_recovery)

# bash completion of the workstation tools: bash-completion loads a
# command's file by the command's name; one script serves all four.
if(FW_BUILD_TOOLS OR FW_BUILD_SIM)
  foreach(tool fwpack fwinfo fwpicture fwsim)
    install(FILES completion/fwupgrade.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${tool} COMPONENT tools)
  endforeach()
endif()
# fw_upgrader's comes with the program, in the device component.
if(FW_BUILD_TOOLS)
  if(FW_INSTALL_DEVICE_PROGRAMS)
    set(fw_device_exclude)
  else()
    set(fw_device_exclude EXCLUDE_FROM_ALL)
  endif()
  install(FILES completion/fwupgrade.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME fw_upgrader COMPONENT device ${fw_device_exclude})
endif()

install(TARGETS fwupgrade_shared EXPORT fwupgradeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
install(TARGETS fwupgrade_static EXPORT fwupgradeTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES include/fwupgrade.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# CMake package: find_package(fwupgrade) gives fwupgrade::fwupgrade (shared)
# and fwupgrade::fwupgrade_static.
set(FW_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/fwupgrade)
install(EXPORT fwupgradeTargets NAMESPACE fwupgrade:: DESTINATION ${FW_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/fwupgradeConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/fwupgradeConfig.cmake INSTALL_DESTINATION ${FW_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/fwupgradeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fwupgradeConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/fwupgradeConfigVersion.cmake
  DESTINATION ${FW_CMAKE_DIR} COMPONENT development)

# pkg-config: every path relative to the file's own place, so an installed
# tree can be moved (or unpacked into a sysroot) and still be found.
set(FW_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${FW_PC_DIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "fwupgrade.pc needs relative CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR")
endif()
file(RELATIVE_PATH FW_PC_TO_PREFIX /prefix/${FW_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" FW_PC_TO_PREFIX "${FW_PC_TO_PREFIX}")
if(FW_SIGNATURES)
  set(FW_PC_REQUIRES_PRIVATE "Requires.private: libsodium\n")
else()
  set(FW_PC_REQUIRES_PRIVATE "")
endif()
configure_file(cmake/fwupgrade.pc.in fwupgrade.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fwupgrade.pc DESTINATION ${FW_PC_DIR} COMPONENT development)
