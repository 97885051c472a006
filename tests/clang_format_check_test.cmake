# The layout check itself (clang_format.cmake) on a small tree of its own: it
# must name exactly the file that differs, pass over the fuzzers' corpus and
# other kinds of file, and pass once the tree is tidy.
#   cmake -DCHECK=<clang_format.cmake> -DSTYLE=<.clang-format> -DCLANG_FORMAT=<program> -DWORK_DIR=<dir> -P ...
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY_FILE "${STYLE}" "${WORK_DIR}/.clang-format")

set(tidy "int twice(int value)\n{\n    return value * 2;\n}\n")
set(untidy "int  twice(int value){return value*2;}\n")
file(WRITE "${WORK_DIR}/src/tidy.cpp" "${tidy}")
file(WRITE "${WORK_DIR}/tests/deeper/untidy.h" "${untidy}")
file(WRITE "${WORK_DIR}/fuzz/corpus/sample/untidy.cpp" "${untidy}")
file(WRITE "${WORK_DIR}/tools/untidy.txt" "${untidy}")
file(WRITE "${WORK_DIR}/elsewhere/untidy.cpp" "${untidy}")

function(run_check result_var output_var)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${WORK_DIR} -DCLANG_FORMAT=${CLANG_FORMAT} -P "${CHECK}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

run_check(result output)
if(result EQUAL 0)
  message(FATAL_ERROR "An untidy tree passed:\n${output}")
endif()
string(REGEX MATCHALL "[A-Za-z_/]*tidy\\.[a-z]+" named "${output}")
if(NOT named STREQUAL "tests/deeper/untidy.h")
  message(FATAL_ERROR "Expected only tests/deeper/untidy.h to be named, got '${named}':\n${output}")
endif()

file(WRITE "${WORK_DIR}/tests/deeper/untidy.h" "${tidy}")
run_check(result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "A tidy tree failed:\n${output}")
endif()
if(NOT output MATCHES "2 files follow")
  message(FATAL_ERROR "Expected the two C++ files outside the corpus to be checked:\n${output}")
endif()
