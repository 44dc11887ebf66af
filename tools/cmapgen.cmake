# Character-map objects: cmapgen writes dist/xnv/cm3/NNNN.cmo for the code
# sets of data/codesets/codesets.txt from the glibc charmaps Debian ships
# (the locales package); a code set that no byte charmap describes (kind
# ucs2le) has none.
find_package(ZLIB REQUIRED)
add_executable(cmapgen ${CMAKE_SOURCE_DIR}/tools/cmapgen.cc)
target_include_directories(cmapgen PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(cmapgen PRIVATE qvrloc_static qvrhook_static ZLIB::ZLIB)
target_compile_options(cmapgen PRIVATE -O2)

set(QVR_CHARMAP_DIR /usr/share/i18n/charmaps CACHE PATH "glibc charmaps (gzip'd) the charmap objects are made from")
set(cmo_list ${CMAKE_SOURCE_DIR}/data/codesets/codesets.txt)
file(STRINGS ${cmo_list} cmo_lines REGEX "^[0-9a-fA-F]")
set(cmo_outputs)
foreach(l ${cmo_lines})
  string(REGEX MATCH "^([0-9a-fA-F]+)[ \t]+[^ \t]+[ \t]+([^ \t]+)" _m "${l}")
  if(NOT CMAKE_MATCH_2 STREQUAL "ucs2le")
    string(TOLOWER "${CMAKE_MATCH_1}" n)
    list(APPEND cmo_outputs ${QVR_DIST}/xnv/cm3/${n}.cmo)
  endif()
endforeach()
add_custom_command(OUTPUT ${cmo_outputs}
  COMMAND cmapgen ${cmo_list} ${QVR_CHARMAP_DIR} ${QVR_DIST}/xnv
  DEPENDS cmapgen ${cmo_list}
  COMMENT "Generating character-map objects from the glibc charmaps"
  VERBATIM)
add_custom_target(charmap_objects ALL DEPENDS ${cmo_outputs})
# The installation tree's target comes later, from the top directory: the
# objects join it through the locale data, once that target exists.
cmake_language(DEFER CALL add_dependencies locale_data charmap_objects)
