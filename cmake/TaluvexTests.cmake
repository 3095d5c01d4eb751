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

# Where the shared test data (the URL Standard's test files) sits: beside the clone.
set(TALUVEX_SHARED_TESTDATA "${PROJECT_SOURCE_DIR}/../shared/testdata" CACHE PATH
  "Folder holding the shared test data")

# A GoogleTest program of this build, its suites registered as above, on both systems: label
# "core" on Linux (those also run under the sanitizers), "windows" in the Windows build, whose
# programs run under Wine and see this machine's files on drive Z:. LOCK names what its tests
# share with another program's (the clipboard, the test server's routes): CTest runs them one at
# a time.
#
# taluvex_test_program(name SOURCES files... [LIBRARIES targets...] [LOCK resource])
function(taluvex_test_program name)
  cmake_parse_arguments(ARG "" "LOCK" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main)
  if(WIN32)
    set(drive "Z:")
    set(properties LABELS windows)
    set(discovery 120)  # Wine's start
  else()
    set(drive "")
    set(properties LABELS core)
    set(discovery 60)
  endif()
  target_compile_definitions(${name} PRIVATE
    TALUVEX_SHARED_TESTDATA="${drive}${TALUVEX_SHARED_TESTDATA}"
    TALUVEX_SOURCE_DIR="${drive}${PROJECT_SOURCE_DIR}")
  taluvex_warnings(${name})
  if(ARG_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_LOCK})
  endif()
  taluvex_gtest_suites(${name} PROPERTIES ${properties} DISCOVERY_TIMEOUT ${discovery})
endfunction()
