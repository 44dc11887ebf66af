# The installation tree: build/dist gets the public headers, pkg-config files
# and a CMake package configuration beside the libraries, programs and data;
# `cmake --install` copies that tree as it stands, so an installed copy and
# build/dist are the same. Everything in it finds its neighbours relative to
# itself: libraries carry RUNPATH $ORIGIN, programs in bin/ $ORIGIN/../lib,
# and the package files compute their prefix from their own place.

# Public headers: dist/include mirrors include/.
file(GLOB_RECURSE qvr_pub_headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/include
     ${CMAKE_SOURCE_DIR}/include/*.h)
set(qvr_dist_headers)
foreach(h ${qvr_pub_headers})
  add_custom_command(OUTPUT ${QVR_DIST}/include/${h}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/include/${h} ${QVR_DIST}/include/${h}
    DEPENDS ${CMAKE_SOURCE_DIR}/include/${h} VERBATIM)
  list(APPEND qvr_dist_headers ${QVR_DIST}/include/${h})
endforeach()
add_custom_target(dist_headers ALL DEPENDS ${qvr_dist_headers})

# pkg-config: one file per library; each names the libraries it links, so
# `pkg-config --libs qvrrun` brings qvrloc, qvrcfg and qvrhook along.
set(qvr_pc_requires_qvrrun "qvrloc qvrcfg")
set(qvr_pc_requires_qvrloc "qvrhook")
set(qvr_pc_requires_qvrcfg "")
set(qvr_pc_requires_qvrhook "")
set(qvr_pc_desc_qvrrun "Quorvant embedded-SQL runtime")
set(qvr_pc_desc_qvrloc "Quorvant locale library")
set(qvr_pc_desc_qvrcfg "Quorvant client configuration and server directory")
set(qvr_pc_desc_qvrhook "Quorvant locale library default hooks")
foreach(l qvrrun qvrloc qvrcfg qvrhook)
  set(qvr_pc_desc "${qvr_pc_desc_${l}}")
  set(qvr_pc_req "${qvr_pc_requires_${l}}")
  file(CONFIGURE OUTPUT ${QVR_DIST}/lib/pkgconfig/${l}.pc @ONLY CONTENT [=[
prefix=${pcfiledir}/../..
libdir=${prefix}/lib
includedir=${prefix}/include

Name: @l@
Description: @qvr_pc_desc@
Version: @PROJECT_VERSION@
Requires: @qvr_pc_req@
Cflags: -I${includedir}
Libs: -L${libdir} -l@l@
]=])
endforeach()

# The CMake package: find_package(Quorvant) gives Quorvant::qvrrun and the
# other three as imported targets.
file(CONFIGURE OUTPUT ${QVR_DIST}/lib/cmake/Quorvant/QuorvantConfig.cmake @ONLY CONTENT [=[
# Imported targets of the Quorvant client libraries: Quorvant::qvrrun (which
# brings qvrloc and qvrcfg), Quorvant::qvrloc (which brings qvrhook),
# Quorvant::qvrcfg and Quorvant::qvrhook. The prefix is where this file lies.
get_filename_component(_qvr_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(Quorvant_INCLUDE_DIRS "${_qvr_prefix}/include")
set(Quorvant_PREFIX "${_qvr_prefix}")
foreach(_qvr_lib qvrhook qvrcfg qvrloc qvrrun)
  if(NOT TARGET Quorvant::${_qvr_lib})
    add_library(Quorvant::${_qvr_lib} SHARED IMPORTED)
    set_target_properties(Quorvant::${_qvr_lib} PROPERTIES
      IMPORTED_LOCATION "${_qvr_prefix}/lib/lib${_qvr_lib}.so.@PROJECT_VERSION_MAJOR@"
      IMPORTED_SONAME "lib${_qvr_lib}.so.@PROJECT_VERSION_MAJOR@"
      INTERFACE_INCLUDE_DIRECTORIES "${_qvr_prefix}/include")
  endif()
endforeach()
set_property(TARGET Quorvant::qvrloc PROPERTY INTERFACE_LINK_LIBRARIES Quorvant::qvrhook)
set_property(TARGET Quorvant::qvrrun PROPERTY INTERFACE_LINK_LIBRARIES Quorvant::qvrloc Quorvant::qvrcfg)
foreach(_qvr_lib qvrhook qvrcfg qvrloc qvrrun)
  if(NOT EXISTS "${_qvr_prefix}/lib/lib${_qvr_lib}.so.@PROJECT_VERSION_MAJOR@")
    set(Quorvant_FOUND FALSE)
    set(Quorvant_NOT_FOUND_MESSAGE "lib${_qvr_lib}.so.@PROJECT_VERSION_MAJOR@ is missing under ${_qvr_prefix}/lib")
  endif()
endforeach()
unset(_qvr_lib)
unset(_qvr_prefix)
]=])
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${QVR_DIST}/lib/cmake/Quorvant/QuorvantConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)

# RUNPATH: every library and module in dist/lib looks beside itself, every
# program in dist/bin in ../lib; never a path of the build machine. Applied
# to every target of the tree that lands in dist/, wherever it is defined.
function(qvr_dist_runpaths dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(out ${t} RUNTIME_OUTPUT_DIRECTORY)
      if(out STREQUAL "${QVR_DIST}/bin")
        set_target_properties(${t} PROPERTIES BUILD_WITH_INSTALL_RPATH TRUE
          INSTALL_RPATH "\$ORIGIN/../lib" BUILD_RPATH "")
      endif()
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      get_target_property(out ${t} LIBRARY_OUTPUT_DIRECTORY)
      if(NOT out)
        set(out ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
      endif()
      if(out STREQUAL "${QVR_DIST}/lib")
        set_target_properties(${t} PROPERTIES BUILD_WITH_INSTALL_RPATH TRUE
          INSTALL_RPATH "\$ORIGIN" BUILD_RPATH "")
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(s ${subdirs})
    qvr_dist_runpaths(${s})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qvr_dist_runpaths ${CMAKE_SOURCE_DIR})

# cmake --install: the tree as built, symbolic links kept.
install(DIRECTORY ${QVR_DIST}/ DESTINATION . USE_SOURCE_PERMISSIONS)
