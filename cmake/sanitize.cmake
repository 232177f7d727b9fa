# SPDX-License-Identifier: MIT
# Sanitizer and fuzzing instrumentation, applied to every target of the
# project (library, programs, tools, simulator and tests alike) so that a
# fault is caught wherever it happens, also in a child program a test runs.
option(FW_SANITIZE_ADDRESS "Build everything with AddressSanitizer and UBSan" OFF)
option(FW_SANITIZE_THREAD "Build everything with ThreadSanitizer" OFF)

if(FW_SANITIZE_ADDRESS AND FW_SANITIZE_THREAD)
  message(FATAL_ERROR "FW_SANITIZE_ADDRESS and FW_SANITIZE_THREAD cannot be combined")
endif()

set(FW_SANITIZER_FLAGS)
if(FW_SANITIZE_ADDRESS)
  # Any finding aborts: a test that merely prints a report would still pass.
  set(FW_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(FW_SANITIZE_THREAD)
  set(FW_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()

# The fuzz targets need the module built with coverage feedback and the
# same checks as the targets; only clang has libFuzzer.
set(FW_FUZZ_ENABLED OFF)
if(FW_BUILD_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    if(FW_SANITIZE_THREAD)
      message(FATAL_ERROR "FW_BUILD_FUZZ runs under ASan and UBSan; drop FW_SANITIZE_THREAD")
    endif()
    set(FW_FUZZ_ENABLED ON)
    set(FW_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  else()
    message(WARNING "FW_BUILD_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++); no fuzz targets are built")
  endif()
endif()

if(FW_SANITIZER_FLAGS)
  add_compile_options(${FW_SANITIZER_FLAGS})
  # GCC's instrumentation hides initialisations from its flow analysis and
  # raises false -Wmaybe-uninitialized in libstdc++ (<regex>, std::function);
  # the plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  # fuzzer-no-link only instruments; the fuzz targets link the fuzzer itself.
  string(REPLACE "fuzzer-no-link," "" fw_sanitizer_link_flags "${FW_SANITIZER_FLAGS}")
  add_link_options(${fw_sanitizer_link_flags})
endif()
