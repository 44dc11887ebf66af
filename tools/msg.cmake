# Message files, the SQLSTATE table and the DBAPICODE maps: three small
# compilers and the rules that run them over data/ at build time, putting
# their output into the installation tree's msg/ directory.
foreach(tool msgc pamc apimapc)
  add_executable(${tool} ${CMAKE_CURRENT_LIST_DIR}/${tool}.cc)
  target_include_directories(${tool} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endforeach()

set(qvr_msg_outputs)

# data/msg/<name>.txt -> msg/<name>.qrm
file(GLOB qvr_msg_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/msg/*.txt)
foreach(src ${qvr_msg_sources})
  get_filename_component(n ${src} NAME_WE)
  set(out ${QVR_DIST}/msg/${n}.qrm)
  add_custom_command(OUTPUT ${out} COMMAND msgc ${src} ${out} DEPENDS msgc ${src}
    COMMENT "Compiling message file ${n}.qrm" VERBATIM)
  list(APPEND qvr_msg_outputs ${out})
endforeach()

# data/sqlstate.txt -> msg/qvrxmsg.pam
set(out ${QVR_DIST}/msg/qvrxmsg.pam)
add_custom_command(OUTPUT ${out} COMMAND pamc ${CMAKE_SOURCE_DIR}/data/sqlstate.txt ${out}
  DEPENDS pamc ${CMAKE_SOURCE_DIR}/data/sqlstate.txt COMMENT "Compiling the SQLSTATE table" VERBATIM)
list(APPEND qvr_msg_outputs ${out})

# data/apicode/<name>.txt -> msg/<name>.map
file(GLOB qvr_map_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/apicode/*.txt)
foreach(src ${qvr_map_sources})
  get_filename_component(n ${src} NAME_WE)
  set(out ${QVR_DIST}/msg/${n}.map)
  add_custom_command(OUTPUT ${out} COMMAND apimapc ${src} ${out} DEPENDS apimapc ${src}
    COMMENT "Compiling DBAPICODE map ${n}.map" VERBATIM)
  list(APPEND qvr_msg_outputs ${out})
endforeach()

add_custom_target(msgdata ALL DEPENDS ${qvr_msg_outputs})
