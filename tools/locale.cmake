# Code-set conversion objects and the code-set registry: cvogen writes them
# from glibc's iconv (data/codesets/codesets.txt and pairs.txt); the small
# hand-made objects of data/codesets/*.cvo are copied beside them. Everything
# lands in dist/xnv, where the locale library searches with no setting at all
# (the tree its own directory lies in) or with QUORVANTDIR=dist.

add_executable(cvogen ${CMAKE_SOURCE_DIR}/tools/cvogen.cc)
target_include_directories(cvogen PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(cvogen PRIVATE qvrloc_static qvrhook_static)

set(cvo_dir ${QVR_DIST}/xnv)
set(cvo_src ${CMAKE_SOURCE_DIR}/data/codesets)
file(STRINGS ${cvo_src}/pairs.txt cvo_pairs REGEX "^[0-9a-fA-F]")
set(cvo_outputs ${cvo_dir}/cm3/registry)
foreach(p ${cvo_pairs})
  string(REGEX MATCH "^([0-9a-fA-F]+)[ \t]+([0-9a-fA-F]+)" _m "${p}")
  string(TOLOWER "${CMAKE_MATCH_1}${CMAKE_MATCH_2}" pn)
  list(APPEND cvo_outputs ${cvo_dir}/cv9/${pn}.cvo)
endforeach()
add_custom_command(OUTPUT ${cvo_outputs}
  COMMAND cvogen ${cvo_src}/codesets.txt ${cvo_src}/pairs.txt ${cvo_dir}
  DEPENDS cvogen ${cvo_src}/codesets.txt ${cvo_src}/pairs.txt
  COMMENT "Generating code-set conversion objects from iconv"
  VERBATIM)

file(GLOB cvo_hand CONFIGURE_DEPENDS ${cvo_src}/*.cvo)
set(cvo_copies)
foreach(f ${cvo_hand})
  get_filename_component(n ${f} NAME)
  add_custom_command(OUTPUT ${cvo_dir}/cv9/${n}
    COMMAND ${CMAKE_COMMAND} -E copy ${f} ${cvo_dir}/cv9/${n}
    DEPENDS ${f} ${cvo_outputs} VERBATIM)
  list(APPEND cvo_copies ${cvo_dir}/cv9/${n})
endforeach()
add_custom_target(locale_data ALL DEPENDS ${cvo_outputs} ${cvo_copies})
# The generator walks every Unicode character for each UTF-8 pair: keep it
# optimised in every build type.
target_compile_options(cvogen PRIVATE -O2)
