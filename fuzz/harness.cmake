# SPDX-License-Identifier: MIT
# The fuzz harnesses, one per target name, with the target table: one
# library for the fuzz targets (fuzz/) and the regression suite
# (tests/regression), which runs the same harnesses without libFuzzer.
# fwinfo's report and fwpack's manifest reader come from the tools' library;
# the minisign parsers are the module's (with FW_SIGNATURES). Either may include this
# file first; the library is defined once.
set(FW_FUZZ_TARGETS part_table image_table gui_info bootloader_version package_info verify boot_block mounts fwinfo manifest public_key secret_key signature image_content)
if(NOT TARGET fw_fuzz_harness)
  set(fw_fuzz_harness_sources ${CMAKE_CURRENT_LIST_DIR}/harness.cpp)
  foreach(t IN LISTS FW_FUZZ_TARGETS)
    list(APPEND fw_fuzz_harness_sources ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
  endforeach()
  add_library(fw_fuzz_harness STATIC ${fw_fuzz_harness_sources})
  target_link_libraries(fw_fuzz_harness PUBLIC fw_toolkit)
endif()
