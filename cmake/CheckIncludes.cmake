# cmake -D SOURCE_DIR=<tree> [-D GEN_DIR=<dir>] [-D STAMP=<file>] -P CheckIncludes.cmake
#
# Fails when a library's sources include a header that belongs to another
# library. Each library may include its own folders' headers, the public
# headers of include/, common/, and platform/ when it links the platform
# stand-ins; qvrrun's folders count as one library. A quoted include without
# a folder must name a public header or a file beside the includer. Headers
# the build generates for all the libraries (GEN_DIR) count as public. On
# success the stamp file (when given) is touched, so a build can depend on it.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckIncludes: SOURCE_DIR is not set")
endif()

# library: its folders | what else it may include
set(groups
  "qvrrun:runtime,oslib,transport,values,foreign|common,platform"
  "qvrloc:locale|common"
  "qvrhook:hooks|common"
  "qvrcfg:regcfg|common,platform"
  "qvrplat:platform|common"
  "qvrcommon:common|")

# Every folder that belongs to some library: an include naming one of these
# first is a private header unless the includer's library may use it.
set(owned_folders)
foreach(g IN LISTS groups)
  string(REGEX MATCH "^([^:]+):([^|]*)\\|(.*)$" _ "${g}")
  string(REPLACE "," ";" dirs "${CMAKE_MATCH_2}")
  list(APPEND owned_folders ${dirs})
endforeach()

set(faults "")
set(checked 0)
foreach(g IN LISTS groups)
  string(REGEX MATCH "^([^:]+):([^|]*)\\|(.*)$" _ "${g}")
  set(lib "${CMAKE_MATCH_1}")
  string(REPLACE "," ";" own "${CMAKE_MATCH_2}")
  string(REPLACE "," ";" extra "${CMAKE_MATCH_3}")
  set(allowed ${own} ${extra})
  foreach(d IN LISTS own)
    if(NOT IS_DIRECTORY "${SOURCE_DIR}/${d}")
      continue()
    endif()
    file(GLOB_RECURSE files "${SOURCE_DIR}/${d}/*.cc" "${SOURCE_DIR}/${d}/*.c"
         "${SOURCE_DIR}/${d}/*.h" "${SOURCE_DIR}/${d}/*.inc")
    foreach(f IN LISTS files)
      math(EXPR checked "${checked} + 1")
      get_filename_component(fdir "${f}" DIRECTORY)
      file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
      file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
      foreach(line IN LISTS lines)
        string(REGEX MATCH "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]" _ "${line}")
        set(kind "${CMAKE_MATCH_1}")
        set(name "${CMAKE_MATCH_2}")
        if(EXISTS "${SOURCE_DIR}/include/${name}")
          continue() # a public header
        endif()
        if(GEN_DIR AND EXISTS "${GEN_DIR}/${name}")
          continue() # generated for every library
        endif()
        if(name MATCHES "^([^/]+)/")
          set(first "${CMAKE_MATCH_1}")
          if(first IN_LIST allowed)
            continue()
          endif()
          if(first IN_LIST owned_folders OR first MATCHES "^(tests|tools|bench|fuzz|examples|authmod)$")
            string(APPEND faults "  ${rel}: ${lib} includes \"${name}\"\n")
            continue()
          endif()
          if(kind STREQUAL "\"" AND NOT EXISTS "${fdir}/${name}")
            string(APPEND faults "  ${rel}: \"${name}\" is neither public nor the library's own\n")
          endif()
        elseif(kind STREQUAL "\"" AND NOT EXISTS "${fdir}/${name}")
          string(APPEND faults "  ${rel}: \"${name}\" is neither public nor beside the includer\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "CheckIncludes: no library sources under ${SOURCE_DIR}")
endif()
if(NOT faults STREQUAL "")
  message(FATAL_ERROR "A library includes another library's private header:\n${faults}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
