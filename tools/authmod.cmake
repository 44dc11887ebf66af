# The authentication modules: the default module (allow every login, change
# nothing) installed as lib/libvuviride.so, a test module installed as
# lib/libqvrauthtest.so, and two modules that only the tests use (kept
# outside the installation tree): one without the sqlauth entry, and one
# that marks having been loaded, planted where the checks must refuse it.
set(qvr_authmod_dir ${CMAKE_SOURCE_DIR}/authmod)

add_library(vuviride MODULE ${qvr_authmod_dir}/default.c)
add_library(qvrauthtest MODULE ${qvr_authmod_dir}/test.c)
add_library(qvrauthnoentry MODULE ${qvr_authmod_dir}/noentry.c)
add_library(qvrauthplanted MODULE ${qvr_authmod_dir}/planted.c)
foreach(m vuviride qvrauthtest qvrauthnoentry qvrauthplanted)
  target_include_directories(${m} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  set_target_properties(${m} PROPERTIES C_VISIBILITY_PRESET hidden)
endforeach()
set_target_properties(vuviride qvrauthtest PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${QVR_DIST}/lib)
set_target_properties(qvrauthnoentry qvrauthplanted PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/authmod-test)

add_custom_target(authmod ALL DEPENDS vuviride qvrauthtest qvrauthnoentry qvrauthplanted)

# The run and thread tests load these modules: build them before the test
# programs.
function(qvr_authmod_deps)
  foreach(t test_run test_threads)
    if(TARGET ${t})
      add_dependencies(${t} authmod)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qvr_authmod_deps)
