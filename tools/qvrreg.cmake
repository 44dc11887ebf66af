# qvrreg, the command-line tool for the registry stand-in's hives, installed
# in the installation tree's bin/.
add_executable(qvrreg ${CMAKE_CURRENT_LIST_DIR}/qvrreg.cc)
target_link_libraries(qvrreg PRIVATE qvrplat)
set_target_properties(qvrreg PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QVR_DIST}/bin)
