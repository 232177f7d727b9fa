# The fuzz harnesses, one per target name, with the target table, fwinfo's
# report and fwpack's manifest reader: shared by the fuzz targets (fuzz/)
# and the regression suite (tests/regression), which runs the same
# harnesses without libFuzzer.
set(FW_FUZZ_TARGETS part_table image_table gui_info bootloader_version package_info verify boot_block mounts fwinfo manifest)
set(FW_FUZZ_HARNESS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness.cpp ${CMAKE_CURRENT_LIST_DIR}/../tools/fwinfo_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tools/quiet_verify.cpp ${CMAKE_CURRENT_LIST_DIR}/../tools/json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tools/manifest.cpp)
foreach(t IN LISTS FW_FUZZ_TARGETS)
  list(APPEND FW_FUZZ_HARNESS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
endforeach()
