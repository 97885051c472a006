# Fails when a C++ file under src/, tests/, tools/, bench/ or fuzz/ is laid
# out otherwise than the checked-in .clang-format says, naming every such file.
# In a git checkout the files are the tracked ones, so that nothing a build or
# an editor left behind is judged; elsewhere (an unpacked source archive) they
# are the ones on disk. The fuzzers' corpus is input data, not our code.
#   cmake -DSOURCE_DIR=<tree> -DCLANG_FORMAT=<program> [-DGIT=<program>] -P clang_format.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${CLANG_FORMAT}")
  message(FATAL_ERROR "clang-format not found (CLANG_FORMAT='${CLANG_FORMAT}')")
endif()
# Without the style file clang-format would quietly judge by its own defaults.
if(NOT EXISTS "${SOURCE_DIR}/.clang-format")
  message(FATAL_ERROR "${SOURCE_DIR}/.clang-format is missing")
endif()

set(folders src tests tools bench fuzz)

set(top "")
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(top "")
  endif()
endif()

# A tree inside another checkout (a build folder's) is not that checkout.
if(top AND top STREQUAL SOURCE_DIR)
  # Names as they are, not quoted and escaped where they leave ASCII.
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" -c core.quotePath=false ls-files -- ${folders}
    OUTPUT_VARIABLE listing OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "git ls-files failed in ${SOURCE_DIR}")
  endif()
  string(REPLACE "\n" ";" files "${listing}")
else()
  set(globs "")
  foreach(folder IN LISTS folders)
    list(APPEND globs "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
  endforeach()
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" ${globs})
endif()
list(FILTER files INCLUDE REGEX "\\.(cpp|h)$")
list(FILTER files EXCLUDE REGEX "^fuzz/corpus/")
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "No C++ files found under ${folders} in ${SOURCE_DIR}")
endif()

execute_process(COMMAND "${CLANG_FORMAT}" --dry-run -Werror --style=file ${files}
  WORKING_DIRECTORY "${SOURCE_DIR}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE failed)
if(failed)
  # Each difference is reported as "<file>:<line>:<column>: error: ...".
  string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error:" reports "${err}")
  set(offenders "")
  foreach(report IN LISTS reports)
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error:$" "" file "${report}")
    list(APPEND offenders "${file}")
  endforeach()
  list(REMOVE_DUPLICATES offenders)
  if(offenders)
    list(JOIN offenders "\n  " named)
    message(FATAL_ERROR "Files that differ from .clang-format (clang-format -i fixes them):\n  ${named}")
  endif()
  message(FATAL_ERROR "clang-format failed (${failed}):\n${err}${out}")
endif()
message(STATUS "${count} files follow .clang-format")
