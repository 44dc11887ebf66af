# The error codes the libraries report, by name: data/msg/errcodes.lst (lines
# "name code") becomes <build>/gen/qvr/sqlerr.h with one constant a code in
# namespace qvr::sqlerr, each with its message text as a comment. Configuring
# fails when a name or a code appears twice or a code has no text in
# data/msg/*.txt, so the list and the message files cannot drift apart.
set(list_file ${CMAKE_SOURCE_DIR}/data/msg/errcodes.lst)
file(GLOB msg_sources ${CMAKE_SOURCE_DIR}/data/msg/*.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file} ${msg_sources})

foreach(src ${msg_sources})
  file(STRINGS ${src} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^(-?[0-9]+)[ \t](.*)$")
      set(text_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endforeach()

set(body "")
set(seen_names "")
set(seen_codes "")
file(STRINGS ${list_file} lines)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+(-?[0-9]+)[ \t]*$")
    message(FATAL_ERROR "${list_file}: not a \"name code\" line: ${line}")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(code ${CMAKE_MATCH_2})
  if(name IN_LIST seen_names OR code IN_LIST seen_codes)
    message(FATAL_ERROR "${list_file}: ${name} or ${code} appears twice")
  endif()
  if(NOT DEFINED text_${code})
    message(FATAL_ERROR "${list_file}: code ${code} (${name}) has no message text in data/msg")
  endif()
  list(APPEND seen_names ${name})
  list(APPEND seen_codes ${code})
  string(REPLACE "\\n" " " text "${text_${code}}")
  string(APPEND body "inline constexpr int ${name} = ${code};  // ${text}\n")
endforeach()

set(QVR_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
file(CONFIGURE OUTPUT ${QVR_GEN_DIR}/qvr/sqlerr.h CONTENT
"// Generated from data/msg/errcodes.lst when the build is configured: do not edit.
// The error codes the libraries report, by name.
#pragma once

namespace qvr::sqlerr {

${body}
}  // namespace qvr::sqlerr
" @ONLY)
