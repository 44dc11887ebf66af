# cmake -D CHECK=<CheckIncludes.cmake> -D WORK=<scratch dir> -P include_cases.cmake
#
# Runs the include check over small scratch trees, one include line each,
# and fails when the check's verdict differs from the expected one.
cmake_minimum_required(VERSION 3.25)

# file that includes | the include | expected: ok or fault
set(cases
  "runtime/text/a.cc|locale/locrec.h|fault"
  "values/locenv/a.cc|locale/mbchar.h|fault"
  "oslib/a.cc|regcfg/internals.h|fault"
  "runtime/conn/a.h|authmod/qvrauth.h|fault"
  "locale/a.cc|runtime/core/tls.h|fault"
  "locale/a.cc|platform/thread.h|fault"
  "hooks/a.cc|locale/exttab.h|fault"
  "regcfg/a.cc|runtime/env/env.h|fault"
  "regcfg/a.cc|tests/support/alloc_fail.h|fault"
  "platform/a.cc|regcfg/regkeys.h|fault"
  "common/a.cc|platform/names.h|fault"
  "runtime/a.cc|nowhere.h|fault"
  "runtime/text/a.cc|qvrloc/runtime.h|ok"
  "runtime/text/a.cc|qvrloc.h|ok"
  "runtime/text/a.cc|values/locenv/xnvenv.h|ok"
  "transport/a.cc|oslib/oshostnm.h|ok"
  "foreign/a.cc|runtime/core/tls.h|ok"
  "runtime/a.cc|platform/thread.h|ok"
  "regcfg/a.cc|platform/registry.h|ok"
  "locale/a.cc|common/forklock.h|ok"
  "hooks/a.cc|common/export.h|ok"
  "locale/a.cc|locale/locrec.h|ok"
  "locale/a.cc|beside.h|ok")

set(failed "")
set(n 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 inc)
  list(GET parts 2 want)
  math(EXPR n "${n} + 1")
  set(tree "${WORK}/case${n}")
  file(REMOVE_RECURSE "${tree}")
  # The headers the cases name, where they would be in the real tree.
  foreach(h qvrloc/runtime.h qvrloc.h)
    file(WRITE "${tree}/include/${h}" "")
  endforeach()
  foreach(h locale/locrec.h locale/mbchar.h locale/exttab.h values/locenv/xnvenv.h
            oslib/oshostnm.h runtime/core/tls.h runtime/env/env.h platform/thread.h
            platform/registry.h platform/names.h regcfg/internals.h regcfg/regkeys.h
            common/forklock.h common/export.h authmod/qvrauth.h tests/support/alloc_fail.h)
    file(WRITE "${tree}/${h}" "")
  endforeach()
  get_filename_component(d "${file}" DIRECTORY)
  file(WRITE "${tree}/${d}/beside.h" "")
  file(WRITE "${tree}/${file}" "#include <stdio.h>\n#include \"${inc}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${tree} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    set(got ok)
  else()
    set(got fault)
  endif()
  if(NOT got STREQUAL want)
    string(APPEND failed "  ${file} including \"${inc}\": expected ${want}, the check said ${got}\n")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(NOT failed STREQUAL "")
  message(FATAL_ERROR "The include check misjudged:\n${failed}")
endif()
