# Locale objects: lcogen compiles each locale of data/locales/locales.txt
# from Debian's locale sources and charmaps with localedef (into a private
# directory of the build tree, never the system archive), reads it back
# through glibc, adds the overlay and writes dist/xnv/lc11/....
add_executable(lcogen ${CMAKE_SOURCE_DIR}/tools/lcogen.cc)
target_include_directories(lcogen PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(lcogen PRIVATE qvrloc_static qvrhook_static)
target_compile_options(lcogen PRIVATE -O2)

set(lco_src ${CMAKE_SOURCE_DIR}/data/locales)
set(lco_work ${CMAKE_BINARY_DIR}/glibc-locales)
set(lco_dir ${QVR_DIST}/xnv)
file(STRINGS ${lco_src}/locales.txt lco_lines REGEX "^[a-z]")
set(lco_outputs)
foreach(l ${lco_lines})
  string(REGEX MATCH "^([^ \t]+)[ \t]+[^ \t]+[ \t]+[^ \t]+[ \t]+[^ \t]+[ \t]+([^ \t]+)" _m "${l}")
  set(spec ${CMAKE_MATCH_1})
  set(ovl ${CMAKE_MATCH_2})
  if(spec STREQUAL "default")
    set(out ${lco_dir}/lc11/default.lco)
  else()
    # The object name the library builds from the locale specification.
    string(REGEX MATCH "^([^.]+)\\.(.+)$" _s "${spec}")
    set(cs ${CMAKE_MATCH_2})
    set(num_1252 04e4)
    set(num_8859-1 0333)
    set(num_utf8 e01c)
    set(num_eucjp 13ba)
    set(num_thai620 e01d)
    set(num_8859-8 0394)
    set(out ${lco_dir}/lc11/${CMAKE_MATCH_1}/${num_${cs}}.lco)
  endif()
  set(deps ${lco_src}/locales.txt)
  if(NOT ovl STREQUAL "-")
    list(APPEND deps ${lco_src}/${ovl})
  endif()
  add_custom_command(OUTPUT ${out}
    # glibc keeps a copy of LOCPATH for the process, which the leak checker
    # of sanitizer builds would report.
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:lcogen>
            ${lco_src}/locales.txt ${lco_src} ${lco_work} ${lco_dir} ${spec}
    DEPENDS lcogen ${deps}
    COMMENT "Generating locale object for ${spec}"
    VERBATIM)
  list(APPEND lco_outputs ${out})
endforeach()
add_custom_target(locale_objects ALL DEPENDS ${lco_outputs})
