# cmake -D BUILD=<build dir> -D DIST=<build dir>/dist -D APP=<app source dir>
#       -D WORK=<scratch dir> -D CC=<C compiler> [-D CFLAGS=<flags>] -P install_check.cmake
#
# Installs the build into a scratch prefix and checks what an application
# sees there:
#   - the installed tree holds the same files, links and contents as dist/;
#   - every library and program carries only $ORIGIN-relative RUNPATHs
#     ($ORIGIN in lib/, $ORIGIN/../lib in bin/), and no RPATH;
#   - the installed programs start without any library path set;
#   - a small C application builds with `pkg-config --cflags --libs qvrrun`
#     and with find_package(Quorvant), and runs against the installed copy;
#   - a copy of the installed tree in another place works the same way.
cmake_minimum_required(VERSION 3.25)

foreach(v BUILD DIST APP WORK CC)
  if(NOT ${v})
    message(FATAL_ERROR "install_check: ${v} is not set")
  endif()
endforeach()
separate_arguments(cflags UNIX_COMMAND "${CFLAGS}")
set(faults "")
macro(fault text)
  string(APPEND faults "  ${text}\n")
endmacro()

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${err}")
endif()

# The same tree.
file(GLOB_RECURSE dist_files LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
file(GLOB_RECURSE inst_files LIST_DIRECTORIES false RELATIVE "${prefix}" "${prefix}/*")
list(SORT dist_files)
list(SORT inst_files)
if(NOT dist_files STREQUAL inst_files)
  set(only_dist ${dist_files})
  list(REMOVE_ITEM only_dist ${inst_files})
  set(only_inst ${inst_files})
  list(REMOVE_ITEM only_inst ${dist_files})
  fault("the installed tree differs from dist/: only in dist/: ${only_dist}; only installed: ${only_inst}")
endif()
foreach(f IN LISTS dist_files)
  if(NOT EXISTS "${prefix}/${f}")
    continue()
  endif()
  if(IS_SYMLINK "${DIST}/${f}")
    file(READ_SYMLINK "${DIST}/${f}" want)
    if(NOT IS_SYMLINK "${prefix}/${f}")
      fault("${f}: a link in dist/, a file when installed")
    else()
      file(READ_SYMLINK "${prefix}/${f}" got)
      if(NOT got STREQUAL want)
        fault("${f}: links to ${got}, in dist/ to ${want}")
      endif()
    endif()
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${DIST}/${f}" "${prefix}/${f}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fault("${f}: the installed copy differs from dist/")
  endif()
endforeach()
foreach(need include/qvrrun.h include/qvrloc/runtime.h lib/pkgconfig/qvrrun.pc
             lib/cmake/Quorvant/QuorvantConfig.cmake lib/libqvrrun.so.1 bin/qvrreg msg)
  if(NOT EXISTS "${prefix}/${need}")
    fault("${need} is not installed")
  endif()
endforeach()

# RUNPATHs of every ELF file in lib/ and bin/.
file(GLOB elf_candidates LIST_DIRECTORIES false "${prefix}/lib/*" "${prefix}/bin/*")
set(elf_count 0)
foreach(f IN LISTS elf_candidates)
  if(IS_SYMLINK "${f}" OR IS_DIRECTORY "${f}")
    continue()
  endif()
  file(READ "${f}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  math(EXPR elf_count "${elf_count} + 1")
  file(RELATIVE_PATH rel "${prefix}" "${f}")
  if(rel MATCHES "^bin/")
    set(want "$ORIGIN/../lib")
  else()
    set(want "$ORIGIN")
  endif()
  execute_process(COMMAND readelf -d "${f}" OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fault("${rel}: readelf failed")
    continue()
  endif()
  if(dyn MATCHES "\\(RPATH\\)")
    fault("${rel}: has an RPATH entry")
  endif()
  set(runpath "")
  if(dyn MATCHES "\\(RUNPATH\\)[^[]*\\[([^]]*)\\]")
    set(runpath "${CMAKE_MATCH_1}")
  endif()
  string(REPLACE ":" ";" parts "${runpath}")
  foreach(p IN LISTS parts)
    if(NOT p MATCHES "^\\$ORIGIN")
      fault("${rel}: RUNPATH ${runpath} holds ${p}")
    endif()
  endforeach()
  # Whatever needs one of the libraries must find it from its own place.
  if(dyn MATCHES "NEEDED\\)[^\n]*libqvr" AND NOT runpath STREQUAL want)
    fault("${rel}: RUNPATH is '${runpath}', expected '${want}'")
  endif()
endforeach()
if(elf_count EQUAL 0)
  fault("no libraries or programs installed")
endif()

# The installed programs start with no library path.
set(clean_env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=LD_PRELOAD)
execute_process(COMMAND ${clean_env} "${prefix}/bin/qvrreg" --help RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  fault("installed qvrreg --help exits with ${rc}")
endif()
if(EXISTS "${prefix}/bin/qvrdemo")
  execute_process(COMMAND ${clean_env} "${prefix}/bin/qvrdemo" -V RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    fault("installed qvrdemo -V exits with ${rc}: ${err}")
  endif()
endif()

# What the application must print.
set(expected "sum 1200\nmessage found\nvarchar 45\n")
function(run_app what exe)
  execute_process(COMMAND ${clean_env} "${exe}" "${prefix}" WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
    set(faults "${faults}  ${what}: exit ${rc}, printed '${out}' ${err}\n" PARENT_SCOPE)
  endif()
endfunction()

# pkg-config, with nothing but the installed prefix to go by.
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
                        --unset=PKG_CONFIG_LIBDIR ${PKG_CONFIG} --cflags --libs qvrrun
                RESULT_VARIABLE rc OUTPUT_VARIABLE pc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fault("pkg-config --cflags --libs qvrrun failed: ${err}")
else()
  separate_arguments(pcflags UNIX_COMMAND "${pc}")
  foreach(l qvrrun qvrloc qvrcfg qvrhook)
    if(NOT "-l${l}" IN_LIST pcflags)
      fault("pkg-config --libs qvrrun does not bring -l${l}: ${pc}")
    endif()
  endforeach()
  execute_process(COMMAND "${CC}" -std=c99 -Wall -Wextra -pedantic -Werror ${cflags} "${APP}/app.c" ${pcflags}
                          "-Wl,-rpath,${prefix}/lib" -o "${WORK}/app_pc"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    fault("the application does not build with pkg-config: ${out}${err}")
  else()
    run_app("the pkg-config build" "${WORK}/app_pc")
  endif()
endif()

# find_package(Quorvant).
execute_process(COMMAND ${CMAKE_COMMAND} -S "${APP}" -B "${WORK}/app_cmake" "-DCMAKE_PREFIX_PATH=${prefix}"
                        "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_C_FLAGS=${CFLAGS}" -DCMAKE_BUILD_TYPE=Release
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}/app_cmake"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()
if(NOT rc EQUAL 0)
  fault("the application does not build with find_package: ${out}${err}")
else()
  run_app("the find_package build" "${WORK}/app_cmake/qvrapp")
endif()

# The tree moves: a copy elsewhere still loads and still describes itself.
set(moved "${WORK}/moved/quorvant")
file(MAKE_DIRECTORY "${WORK}/moved")
execute_process(COMMAND cp -a "${prefix}" "${moved}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fault("cannot copy the installed tree")
else()
  execute_process(COMMAND ${clean_env} "${moved}/bin/qvrreg" --help RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    fault("qvrreg in a moved tree exits with ${rc}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${moved}/lib/pkgconfig
                          --unset=PKG_CONFIG_LIBDIR ${PKG_CONFIG} --cflags --libs qvrrun
                  OUTPUT_VARIABLE pc OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(pcflags UNIX_COMMAND "${pc}")
  foreach(f IN LISTS pcflags)
    if(f MATCHES "^-[IL](.*)$")
      get_filename_component(d "${CMAKE_MATCH_1}" REALPATH)
      get_filename_component(m "${moved}" REALPATH)
      string(FIND "${d}" "${m}/" at)
      if(NOT at EQUAL 0)
        fault("pkg-config in a moved tree points at ${d}, outside ${m}")
      endif()
    endif()
  endforeach()
  execute_process(COMMAND "${CC}" -std=c99 ${cflags} "${APP}/app.c" ${pcflags} "-Wl,-rpath,${moved}/lib"
                          -o "${WORK}/app_moved" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    fault("the application does not build against a moved tree: ${out}${err}")
  else()
    set(prefix "${moved}")
    run_app("the moved-tree build" "${WORK}/app_moved")
  endif()
endif()

if(NOT faults STREQUAL "")
  message(FATAL_ERROR "install check:\n${faults}")
endif()
file(REMOVE_RECURSE "${WORK}")
