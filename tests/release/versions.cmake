# SPDX-License-Identifier: MIT
# A release names its version in three places besides the header, where it
# is set: the project (read from the header), debian/changelog's first
# entry and CHANGELOG.md's latest release. Run as
#   cmake -DFW_SOURCE_DIR=<source tree> -DFW_VERSION=<project version> -P versions.cmake
# It fails naming each place that says otherwise.
cmake_minimum_required(VERSION 3.25)
foreach(var FW_SOURCE_DIR FW_VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "versions.cmake needs -D${var}=...")
  endif()
endforeach()
set(faults)

# debian/changelog: "fwupgrade (0.2.0) unstable; ..." or, packaged again,
# "fwupgrade (0.2.0-2) ...": the upstream part is the project's version.
file(STRINGS ${FW_SOURCE_DIR}/debian/changelog deb_first LIMIT_COUNT 1)
if(deb_first MATCHES "^fwupgrade \\(([0-9.]+)(-[^)]*)?\\) ")
  if(NOT CMAKE_MATCH_1 STREQUAL FW_VERSION)
    list(APPEND faults "debian/changelog's first entry is ${CMAKE_MATCH_1}, the project ${FW_VERSION}")
  endif()
else()
  list(APPEND faults "debian/changelog's first line is not \"fwupgrade (VERSION) ...\": ${deb_first}")
endif()

# CHANGELOG.md: the first "## [X.Y.Z] - DATE" below "## [Unreleased]".
file(STRINGS ${FW_SOURCE_DIR}/CHANGELOG.md md_releases REGEX "^## \\[")
list(FIND md_releases "## [Unreleased]" unreleased)
if(NOT unreleased EQUAL 0)
  list(APPEND faults "CHANGELOG.md: \"## [Unreleased]\" is not its first section")
endif()
set(md_latest)
foreach(line IN LISTS md_releases)
  if(line MATCHES "^## \\[([0-9]+\\.[0-9]+\\.[0-9]+)\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
    set(md_latest ${CMAKE_MATCH_1})
    break()
  endif()
endforeach()
if(NOT md_latest)
  list(APPEND faults "CHANGELOG.md names no release as \"## [X.Y.Z] - YYYY-MM-DD\"")
elseif(NOT md_latest STREQUAL FW_VERSION)
  list(APPEND faults "CHANGELOG.md's latest release is ${md_latest}, the project ${FW_VERSION}")
endif()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "the release's versions disagree:\n  ${text}")
endif()
message(STATUS "project, debian/changelog and CHANGELOG.md: ${FW_VERSION}")
