# Script of taluvex_gtest_suites (TaluvexTests.cmake): lists a GoogleTest program's suites and
# writes the CTest file that registers one test per suite. SUITES_PARAMETERS names the file
# holding the values (SUITES_TARGET, SUITES_EXECUTABLE, ...).
include("${SUITES_PARAMETERS}")

execute_process(
  COMMAND ${SUITES_EMULATOR} "${SUITES_EXECUTABLE}" --gtest_list_tests
  TIMEOUT ${SUITES_TIMEOUT}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${SUITES_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

# A suite is a line that does not start with a space: "Suite." or "Prefix/Suite.  # TypeParam...".
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)
if(NOT suites)
  message(FATAL_ERROR "${SUITES_EXECUTABLE} lists no test suite:\n${listing}")
endif()

set(emulator "")
foreach(part IN LISTS SUITES_EMULATOR)
  string(APPEND emulator " [==[${part}]==]")
endforeach()
# Name and value pairs; an ENVIRONMENT given is joined with the report's variable below.
set(properties "")
set(given_environment "")
set(pending_name "")
foreach(part IN LISTS SUITES_PROPERTIES)
  if(pending_name STREQUAL "")
    set(pending_name "${part}")
    continue()
  endif()
  if(pending_name STREQUAL "ENVIRONMENT")
    list(APPEND given_environment "${part}")
  else()
    string(APPEND properties " [==[${pending_name}]==] [==[${part}]==]")
  endif()
  set(pending_name "")
endforeach()

set(content "")
foreach(suite IN LISTS suites)
  set(name "${SUITES_TARGET}:${suite}")
  string(REPLACE "/" "." report_name "${suite}")
  set(report "${SUITES_REPORTS}/${report_name}.xml")
  if(SUITES_EMULATOR)
    # run-under-wine writes GoogleTest's report itself and keeps a copy here.
    set(command "${emulator} [==[${SUITES_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==]")
    set(environment ${given_environment} "TALUVEX_TEST_REPORT=${report}")
  else()
    set(command " [==[${SUITES_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==] [==[--gtest_output=xml:${report}]==]")
    set(environment ${given_environment})
  endif()
  string(APPEND content "add_test([==[${name}]==]${command})\n")
  if(suite MATCHES "^DISABLED_")
    string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
  if(properties)
    string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES${properties})\n")
  endif()
  if(environment)
    string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT [==[${environment}]==])\n")
  endif()
endforeach()
file(REMOVE_RECURSE "${SUITES_REPORTS}")
file(MAKE_DIRECTORY "${SUITES_REPORTS}")
file(WRITE "${SUITES_CTEST_FILE}" "${content}")
