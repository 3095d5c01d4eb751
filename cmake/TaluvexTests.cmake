# GoogleTest programs registered with CTest one test per suite: one process runs every case of a
# suite (a data-driven suite has hundreds), and each case's result stays in the suite's report,
# build/<preset>/test-reports/<target>/<suite>.xml, which scripts/test-summary counts by case.
#
# taluvex_gtest_suites(target [PROPERTIES name value ...] [DISCOVERY_TIMEOUT seconds])
#
# The suites are listed after each build of the program (under the cross-compiling emulator
# when there is one), as gtest_discover_tests lists the cases.

set(_taluvex_gtest_suites_script "${CMAKE_CURRENT_LIST_DIR}/TaluvexGTestSuites.cmake")
set(TALUVEX_TEST_REPORTS "${PROJECT_BINARY_DIR}/test-reports")

function(taluvex_gtest_suites target)
  cmake_parse_arguments(ARG "" "DISCOVERY_TIMEOUT" "PROPERTIES" ${ARGN})
  if(NOT ARG_DISCOVERY_TIMEOUT)
    set(ARG_DISCOVERY_TIMEOUT 60)
  endif()
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/${target}-suites")
  set(ctest_file "${folder}/tests.cmake")
  set(parameters "${folder}/parameters.cmake")
  # Bracket arguments keep the values as they are when the script reads them back.
  set(lines "")
  foreach(variable TARGET EXECUTABLE EMULATOR PROPERTIES REPORTS TIMEOUT CTEST_FILE)
    set(value_TARGET "${target}")
    set(value_EXECUTABLE "$<TARGET_FILE:${target}>")
    set(value_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
    set(value_PROPERTIES "${ARG_PROPERTIES}")
    set(value_REPORTS "${TALUVEX_TEST_REPORTS}/${target}")
    set(value_TIMEOUT "${ARG_DISCOVERY_TIMEOUT}")
    set(value_CTEST_FILE "${ctest_file}")
    string(APPEND lines "set(SUITES_${variable} [==[${value_${variable}}]==])\n")
  endforeach()
  file(GENERATE OUTPUT "${parameters}" CONTENT "${lines}")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${ctest_file}"
    COMMAND "${CMAKE_COMMAND}" -D "SUITES_PARAMETERS=${parameters}" -P "${_taluvex_gtest_suites_script}"
    COMMENT "Listing the test suites of ${target}"
    VERBATIM)
  # A program that has not been built yet registers one failing test rather than none.
  file(WRITE "${folder}/include.cmake"
    "if(EXISTS [==[${ctest_file}]==])\n  include([==[${ctest_file}]==])\n"
    "else()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${folder}/include.cmake")
endfunction()
