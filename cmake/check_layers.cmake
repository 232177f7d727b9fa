# SPDX-License-Identifier: MIT
# Every folder includes only folders below its own: run as
#   cmake -DFW_SOURCE_DIR=<source tree> -P cmake/check_layers.cmake
# (CTest runs it as the test "layering"). It fails naming each include that
# reaches up, or sideways to another folder of the same level, and each
# call of an exported function that reaches up.
#
# The levels, lowest first; folders on one line form one level:
#   include                     the public C header
#   os                          the machine: seam, device root, physical memory;
#                               the C edge guard and the message prefix
#   version                     the module's version and the --version line
#   log config package          command runner and logs; tables; package format
#   partition                   operation table and back-ends
#   platform board              procedure sets and boot tables; board checks
#   upgrade                     the whole upgrade: plan, preflight, order, sequence
#   recovery                    the recovery sequence, its screens and flash step
#   picture                     the picture codec (above the module)
#   tools                       the programs and their shared code
#   sim fuzz bench              the simulator, the fuzz targets, the benchmarks
#   tests                       the suites and their support code
# A folder's subfolders are on its level: platform/emmc/ and platform/mtd/,
# the procedure sets, are platform/ (an include is judged by its first
# folder).
# A set's folder is private: outside platform/ only the simulator, the fuzz
# targets, the benchmarks and the tests include from it (fw_set_readers);
# the rest of the module and the programs ask the set's row.
# Only quoted and angle includes that name a folder ("os/os.h") count; a
# bare name ("fwupgrade.h", "sim_fixture.h") is the public header, a header
# of the same folder or a generated one. An include that climbs out of its
# folder ("../x.h") hides its folder and is refused. A top-level folder that
# holds C or C++ files but has no level is refused too, so a new folder gets
# its place here first.
#
#
# Calls through the public header count as well: every folder may reach an
# exported function (FW_API) of any other by including only fwupgrade.h, so
# a file that calls one defined in a folder above its own offends as an
# include would. The exceptions are declared in fw_allowed_calls below, each
# with its reason.
#
# With -DFW_EXPECT_VIOLATIONS=N the run passes only when it finds exactly N
# offending includes and calls: the check's own test runs it over a small tree of
# known offenders (tests/layering/).

cmake_minimum_required(VERSION 3.25)

set(fw_levels
  "include"
  "os"
  "version"
  "log config package"
  "partition"
  "platform board"
  "upgrade"
  "recovery"
  "picture"
  "tools"
  "sim fuzz bench"
  "tests")
# Folders of the tree that hold no C or C++ of the project.
set(fw_unlayered docs dialect cmake scripts)

# Calls up the levels that the system defines, as "caller-folder:function".
#   log:fw_mount_by_path  once the upgrade log lives on flash, every log call
#                         first mounts the partition at "/mnt/root" through
#                         partition/'s mount helper, while partition/'s
#                         back-ends log through log/: the two use each other
#                         by design.
set(fw_allowed_calls "log:fw_mount_by_path")

# Who may include a procedure set's own headers (platform/<set>/).
set(fw_set_readers platform sim fuzz bench tests)

if(NOT FW_SOURCE_DIR)
  message(FATAL_ERROR "check_layers.cmake: set FW_SOURCE_DIR to the source tree")
endif()

set(fw_layered_dirs)
set(level 0)
foreach(line IN LISTS fw_levels)
  string(REPLACE " " ";" line_dirs "${line}")
  foreach(dir IN LISTS line_dirs)
    set(fw_level_${dir} ${level})
    list(APPEND fw_layered_dirs ${dir})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()
list(JOIN fw_levels " < " fw_levels_text)

set(fw_violations 0)
macro(fw_violation text)
  message("${text}")
  math(EXPR fw_violations "${fw_violations} + 1")
endmacro()

# The C and C++ files below a top-level folder, relative to the tree.
function(fw_sources_in dir out)
  set(globs)
  foreach(ext h hpp c cc cpp inc)
    list(APPEND globs ${FW_SOURCE_DIR}/${dir}/*.${ext})
  endforeach()
  file(GLOB_RECURSE files RELATIVE ${FW_SOURCE_DIR} ${globs})
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# Folders without a level.
file(GLOB top_entries LIST_DIRECTORIES true RELATIVE ${FW_SOURCE_DIR} ${FW_SOURCE_DIR}/*)
foreach(entry IN LISTS top_entries)
  if(NOT IS_DIRECTORY ${FW_SOURCE_DIR}/${entry} OR entry MATCHES "^(\\.|build)" OR entry IN_LIST fw_unlayered
     OR DEFINED fw_level_${entry})
    continue()
  endif()
  fw_sources_in(${entry} stray)
  if(stray)
    fw_violation("${entry}/: C or C++ files in a folder without a level (give it one in cmake/check_layers.cmake)")
  endif()
endforeach()

set(fw_files_checked 0)
foreach(dir IN LISTS fw_layered_dirs)
  if(NOT IS_DIRECTORY ${FW_SOURCE_DIR}/${dir})
    continue()
  endif()
  fw_sources_in(${dir} files)
  # The check's own offenders are no part of the project.
  list(FILTER files EXCLUDE REGEX "^tests/layering/")
  list(SORT files)
  foreach(file IN LISTS files)
    math(EXPR fw_files_checked "${fw_files_checked} + 1")
    file(STRINGS ${FW_SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    # file(STRINGS) gives no line numbers: count them from the whole text.
    file(READ ${FW_SOURCE_DIR}/${file} text)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
        continue()
      endif()
      set(target "${CMAKE_MATCH_1}")
      string(FIND "${text}" "${line}" at)
      string(SUBSTRING "${text}" 0 ${at} before)
      string(REGEX MATCHALL "\n" newlines "${before}")
      list(LENGTH newlines line_no)
      math(EXPR line_no "${line_no} + 1")
      if(target MATCHES "^\\.\\./|/\\.\\./")
        fw_violation("${file}:${line_no}: includes ${target}: a path out of its folder hides what it uses")
        continue()
      endif()
      if(NOT target MATCHES "^([^/]+)/")
        continue()
      endif()
      set(used "${CMAKE_MATCH_1}")
      if(target MATCHES "^platform/[^/]+/" AND NOT dir IN_LIST fw_set_readers)
        fw_violation("${file}:${line_no}: includes ${target}: a procedure set's folder, reached through its row only")
        continue()
      endif()
      if(NOT DEFINED fw_level_${used} OR used STREQUAL dir)
        continue()
      endif()
      if(fw_level_${used} GREATER fw_level_${dir})
        fw_violation("${file}:${line_no}: includes ${target}: ${used}/ is above ${dir}/")
      elseif(fw_level_${used} EQUAL fw_level_${dir})
        fw_violation("${file}:${line_no}: includes ${target}: ${used}/ is on the level of ${dir}/")
      endif()
    endforeach()
  endforeach()
endforeach()

# ---- Calls through the public header ------------------------------------
# The folder that defines each exported function: a line of a C or C++
# source (not a header: the public header only declares) that carries
# FW_API and names a function, not ending in ";" (a declaration).
set(fw_top_export_level -1)
foreach(dir IN LISTS fw_layered_dirs)
  if(NOT IS_DIRECTORY ${FW_SOURCE_DIR}/${dir} OR dir STREQUAL "include")
    continue()
  endif()
  file(GLOB_RECURSE sources RELATIVE ${FW_SOURCE_DIR}
       ${FW_SOURCE_DIR}/${dir}/*.c ${FW_SOURCE_DIR}/${dir}/*.cc ${FW_SOURCE_DIR}/${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "^tests/layering/")
  foreach(file IN LISTS sources)
    file(STRINGS ${FW_SOURCE_DIR}/${file} lines REGEX "FW_API")
    foreach(line IN LISTS lines)
      if(line MATCHES ";[ \t]*$" OR line MATCHES "^[ \t]*(#|//)")
        continue()
      endif()
      if(line MATCHES "FW_API[ \t]+[^;{}()=]*[ \t*&]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(")
        set(fw_export_${CMAKE_MATCH_1} ${dir})
        if(fw_level_${dir} GREATER fw_top_export_level)
          set(fw_top_export_level ${fw_level_${dir}})
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

# text without its string and character literals and comments; newlines
# are kept, so that positions still give line numbers.
function(fw_code_of text out)
  string(REGEX REPLACE "\"([^\"\\\n]|\\\\.)*\"" "\"\"" text "${text}")
  string(REGEX REPLACE "'([^'\\\n]|\\\\.)'" "''" text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  # Block comments, one at a time, each replaced by its newlines.
  while(text MATCHES "/\\*([^*]|\\*+[^*/])*\\*+/")
    set(comment "${CMAKE_MATCH_0}")
    string(REGEX REPLACE "[^\n]" "" comment_lines "${comment}")
    string(REPLACE "${comment}" "${comment_lines}" text "${text}")
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Only a folder below the highest that exports can call up.
foreach(dir IN LISTS fw_layered_dirs)
  if(NOT IS_DIRECTORY ${FW_SOURCE_DIR}/${dir} OR dir STREQUAL "include"
     OR NOT fw_level_${dir} LESS fw_top_export_level)
    continue()
  endif()
  fw_sources_in(${dir} files)
  list(FILTER files EXCLUDE REGEX "^tests/layering/")
  list(SORT files)
  foreach(file IN LISTS files)
    file(READ ${FW_SOURCE_DIR}/${file} text)
    fw_code_of("${text}" code)
    string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*[ \t]*\\(" called "${code}")
    list(TRANSFORM called REPLACE "[ \t]*\\($" "")
    list(REMOVE_DUPLICATES called)
    list(SORT called)
    foreach(name IN LISTS called)
      if(NOT DEFINED fw_export_${name})
        continue()
      endif()
      set(owner ${fw_export_${name}})
      if(owner STREQUAL dir OR NOT fw_level_${owner} GREATER fw_level_${dir}
         OR "${dir}:${name}" IN_LIST fw_allowed_calls)
        continue()
      endif()
      # The line of the last call.
      string(REGEX MATCH "^(.*[^A-Za-z0-9_])${name}[ \t]*\\(" before "${code}")
      string(REGEX MATCHALL "\n" newlines "${CMAKE_MATCH_1}")
      list(LENGTH newlines line_no)
      math(EXPR line_no "${line_no} + 1")
      fw_violation("${file}:${line_no}: calls ${name}(), exported by ${owner}/, above ${dir}/")
    endforeach()
  endforeach()
endforeach()

if(DEFINED FW_EXPECT_VIOLATIONS)
  if(NOT fw_violations EQUAL FW_EXPECT_VIOLATIONS)
    message(FATAL_ERROR "expected ${FW_EXPECT_VIOLATIONS} offending includes and calls, found ${fw_violations}")
  endif()
  message("found the ${fw_violations} offending includes and calls expected")
elseif(fw_violations GREATER 0)
  message(FATAL_ERROR "${fw_violations} includes or calls break the folder levels (lowest first: ${fw_levels_text})")
else()
  message("${fw_files_checked} files: every include and every exported call goes to a lower level"
          " (allowed: ${fw_allowed_calls})")
endif()
