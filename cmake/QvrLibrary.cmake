# qvr_library(NAME EXPORTS <list> DIRS <dir>... [LINK <lib>...])
#
# Builds one of the system's libraries from every source file in DIRS (and their subfolders):
#   NAME          the shared library, libNAME.so.1 in dist/lib, exporting exactly
#                 the names of its export list (version script + second names);
#   NAME_static   the same objects as a static archive, for the unit tests, which
#                 reach internal routines that the shared library hides; it links
#                 nothing itself, so its users name every library they need.
# The export list has one entry a line: the defined name first, then its further
# names; '#' starts a comment.  Second names become linker assignments, so both
# names of an entry are one address.  A further name NAME@NODE is exported
# only under the non-default version NODE (the defining source binds it with
# a .symver directive), so link-time references never bind to it.
function(qvr_library name)
  cmake_parse_arguments(Q "" "EXPORTS" "DIRS;LINK" ${ARGN})
  set(srcs)
  foreach(d ${Q_DIRS})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cc ${CMAKE_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  list(SORT srcs)

  set(list_file ${CMAKE_SOURCE_DIR}/${Q_EXPORTS})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} lines)
  string(TOUPPER ${name} node)
  set(globals "")
  set(assigns "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" words "${line}")
    list(GET words 0 primary)
    foreach(w IN LISTS words)
      if(w MATCHES "^([^@]+)@(.+)$")
        # NAME@NODE: a second name bound only under that (non-default)
        # version; the source binds it with a .symver directive.
        string(APPEND globals "    ${CMAKE_MATCH_1};\n")
        continue()
      endif()
      string(APPEND globals "    ${w};\n")
      if(NOT w STREQUAL primary)
        # Quoted: a name such as decadd would otherwise read as a number.
        string(APPEND assigns "\"${w}\" = \"${primary}\";\n")
      endif()
    endforeach()
  endforeach()
  set(vscript ${CMAKE_BINARY_DIR}/exports/${name}.map)
  set(ascript ${CMAKE_BINARY_DIR}/exports/${name}.aliases.ld)
  if(globals STREQUAL "")
    file(CONFIGURE OUTPUT ${vscript} CONTENT "${node}_1 {\n  local:\n    *;\n};\n")
  else()
    file(CONFIGURE OUTPUT ${vscript} CONTENT "${node}_1 {\n  global:\n${globals}  local:\n    *;\n};\n")
  endif()
  file(CONFIGURE OUTPUT ${ascript} CONTENT "/* second names of ${name}'s entries */\n${assigns}")

  add_library(${name}_obj OBJECT ${srcs})
  target_include_directories(${name}_obj PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR} ${QVR_GEN_DIR})
  target_compile_definitions(${name}_obj PRIVATE QVR_BUILDING_${node}=1)
  foreach(l ${Q_LINK})
    if(TARGET ${l}_obj)
      target_include_directories(${name}_obj PRIVATE $<TARGET_PROPERTY:${l}_obj,INTERFACE_INCLUDE_DIRECTORIES>)
    endif()
  endforeach()

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_obj>)
  set_target_properties(${name} PROPERTIES VERSION 1.0 SOVERSION 1
    LINK_DEPENDS "${vscript};${ascript}")
  # clang links its sanitizer runtime into programs only, so a fuzz build's
  # libraries leave the sanitizer entry points to the program.
  set(noundef -Wl,--no-undefined)
  if(QVR_FUZZ)
    set(noundef)
  endif()
  target_link_options(${name} PRIVATE -Wl,--version-script=${vscript} ${noundef}
    -Wl,-z,now -Wl,-z,relro)
  target_link_libraries(${name} PRIVATE ${ascript} qvrcommon Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/include)
  set_target_properties(${name} PROPERTIES BUILD_RPATH "\$ORIGIN" INSTALL_RPATH "\$ORIGIN")

  add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}_obj>)
  target_include_directories(${name}_static PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR} ${QVR_GEN_DIR})
  target_link_libraries(${name}_static PUBLIC qvrcommon Threads::Threads ${CMAKE_DL_LIBS})

  # The static form carries no dependencies of its own: a program that uses
  # it names every library it needs (as whole archives; see tests/).
  foreach(l ${Q_LINK})
    target_link_libraries(${name} PRIVATE ${l})
  endforeach()
endfunction()
