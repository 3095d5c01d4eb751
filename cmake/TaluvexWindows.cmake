# The Windows build, cross-compiled with mingw-w64: its libraries, built from Debian's sources
# into the build folder, and its tests, run under Wine in a prefix of the build folder.

set(TALUVEX_WINDOWS_LIBRARIES "${PROJECT_BINARY_DIR}/windows-libraries/prefix")
execute_process(
  COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-windows-libraries" "${PROJECT_BINARY_DIR}"
    "${CMAKE_TOOLCHAIN_FILE}"
  RESULT_VARIABLE windows_libraries_result)
if(NOT windows_libraries_result EQUAL 0)
  message(FATAL_ERROR "The Windows libraries could not be built")
endif()

# The wide-character Win32 API, Windows 10's, without the parts the programs never use.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

function(taluvex_windows_library target library)
  cmake_parse_arguments(ARG "" "" "DEFINITIONS;LINKS" ${ARGN})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${TALUVEX_WINDOWS_LIBRARIES}/lib/${library}"
    INTERFACE_INCLUDE_DIRECTORIES "${TALUVEX_WINDOWS_LIBRARIES}/include"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINITIONS}"
    INTERFACE_LINK_LIBRARIES "${ARG_LINKS}")
endfunction()

# The same names as the Linux build's pkg-config imports.
find_package(ZLIB REQUIRED)
taluvex_windows_library(PkgConfig::LIBSODIUM libsodium.a DEFINITIONS SODIUM_STATIC LINKS advapi32)
taluvex_windows_library(PkgConfig::LIBZIP libzip.a DEFINITIONS ZIP_STATIC LINKS ZLIB::ZLIB advapi32)
taluvex_windows_library(PkgConfig::PSL libpsl.a DEFINITIONS PSL_STATIC LINKS ws2_32)
taluvex_windows_library(brotli_common libbrotlicommon.a)
taluvex_windows_library(PkgConfig::BROTLI_DECODER libbrotlidec.a LINKS brotli_common)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${TALUVEX_WINDOWS_LIBRARIES}/include")
include(TaluvexWebView2)
include(TaluvexAuthenticode)

# Wine runs the Windows programs of the build: the build steps written as programs of the
# project (the IDNA table generator), and the tests, also when CTest discovers their cases at
# build time. It runs them in a prefix of its own: never the user's, never shared between builds.
set(TALUVEX_WINE_PREFIX "${PROJECT_BINARY_DIR}/wine-prefix")
find_program(WINE_EXECUTABLE wine REQUIRED)
find_program(WINESERVER_EXECUTABLE wineserver REQUIRED)
# Wine's null graphics driver: windows exist and exchange messages without any display.
if(NOT EXISTS "${TALUVEX_WINE_PREFIX}/taluvex-prefix-ready")
  message(STATUS "Creating the Wine prefix of the build")
  set(wine_environment "WINEPREFIX=${TALUVEX_WINE_PREFIX}" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env ${wine_environment} "${WINE_EXECUTABLE}" wineboot --init
    OUTPUT_QUIET ERROR_QUIET)
  # From the prefix's own folder: wine reg would run a reg.exe of the current folder.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env ${wine_environment} "${WINE_EXECUTABLE}" reg add
      "HKEY_CURRENT_USER\\Software\\Wine\\Drivers" /v Graphics /d null /f
    WORKING_DIRECTORY "${TALUVEX_WINE_PREFIX}"
    RESULT_VARIABLE driver_result OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${wine_environment} "${WINESERVER_EXECUTABLE}" --wait)
  file(READ "${TALUVEX_WINE_PREFIX}/user.reg" user_registry)
  if(NOT user_registry MATCHES "\"Graphics\"=\"null\"")
    message(FATAL_ERROR "Wine could not prepare its prefix in ${TALUVEX_WINE_PREFIX}")
  endif()
  file(TOUCH "${TALUVEX_WINE_PREFIX}/taluvex-prefix-ready")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${CMAKE_COMMAND};-E;env;WINEPREFIX=${TALUVEX_WINE_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;${PROJECT_SOURCE_DIR}/scripts/run-under-wine")

if(TALUVEX_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # GoogleTest from Debian's sources, built with this toolchain; it names its targets GTest::*.
  add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
endif()
