# Build-time configuration. The program reads no file, registry or environment
# setting of its own: every value here ends up in a generated header.

set(TALUVEX_PRODUCT_NAME "Taluvex")
set(TALUVEX_IDENTIFIER "com.taluvex.desktop")
set(TALUVEX_EXECUTABLE_NAME "taluvex-mac")
set(TALUVEX_DEEP_LINK_SCHEME "taluvex")
# The privileged step of an update, installed in lib/<Debian package name>/.
set(TALUVEX_UPDATE_HELPER_NAME "taluvex-update-helper")
set(TALUVEX_POLKIT_ACTION "${TALUVEX_IDENTIFIER}.update")

set(TALUVEX_SITE_ADDRESS "https://taluvex.com" CACHE STRING
  "Origin of the site the window shows: https://HOST or https://HOST:PORT")
set(TALUVEX_SUPABASE_PROJECT_HOST "taluvexprojet.supabase.co" CACHE STRING
  "Host of the application's project on the authentication service (ends with .supabase.co)")
file(READ "${CMAKE_CURRENT_LIST_DIR}/../desktop/update-public-key.txt" _taluvex_default_key)
string(STRIP "${_taluvex_default_key}" _taluvex_default_key)
set(TALUVEX_UPDATE_PUBLIC_KEY "${_taluvex_default_key}" CACHE STRING
  "Base64 of the minisign public-key file that update packages must be signed with")
set(TALUVEX_DEBIAN_PACKAGE_NAME "${TALUVEX_EXECUTABLE_NAME}" CACHE STRING
  "Name of the Debian package; an update package must carry the same name")
if(NOT TALUVEX_DEBIAN_PACKAGE_NAME MATCHES "^[a-z0-9][a-z0-9+.-]+$")
  message(FATAL_ERROR "TALUVEX_DEBIAN_PACKAGE_NAME must be a Debian package name (got \"${TALUVEX_DEBIAN_PACKAGE_NAME}\").")
endif()
set(TALUVEX_TEST_TRUSTED_CERTIFICATE "" CACHE FILEPATH
  "Test builds only: a PEM certificate the application trusts for the site's host")

# A lower-case DNS name or IPv4 address: what the URL parser leaves of an ASCII host.
set(_taluvex_host_pattern "[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*")

if(NOT TALUVEX_SITE_ADDRESS MATCHES "^https://(${_taluvex_host_pattern})(:([0-9]+))?$")
  message(FATAL_ERROR
    "TALUVEX_SITE_ADDRESS must be an https origin in lower case, without path or trailing "
    "slash, such as https://taluvex.com or https://localhost:8443 (got \"${TALUVEX_SITE_ADDRESS}\").")
endif()
set(_taluvex_site_port "${CMAKE_MATCH_5}")
if(NOT _taluvex_site_port STREQUAL "")
  if(_taluvex_site_port GREATER 65535 OR _taluvex_site_port EQUAL 443 OR _taluvex_site_port MATCHES "^0")
    message(FATAL_ERROR
      "TALUVEX_SITE_ADDRESS has port ${_taluvex_site_port}: give a port from 1 to 65535 "
      "without leading zeros, and leave out the default port 443.")
  endif()
endif()

if(NOT TALUVEX_SUPABASE_PROJECT_HOST MATCHES "^${_taluvex_host_pattern}$"
   OR NOT TALUVEX_SUPABASE_PROJECT_HOST MATCHES "^[^.]+\\.supabase\\.co$")
  message(FATAL_ERROR
    "TALUVEX_SUPABASE_PROJECT_HOST must be one lower-case label followed by .supabase.co, "
    "such as myproject.supabase.co (got \"${TALUVEX_SUPABASE_PROJECT_HOST}\").")
endif()

set(TALUVEX_TEST_UPDATE_KEY_DIR "" CACHE PATH
  "Test builds only: a folder where the build makes its own minisign key pair and trusts its public half")
if(NOT TALUVEX_TEST_UPDATE_KEY_DIR STREQUAL "")
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    message(FATAL_ERROR "TALUVEX_TEST_UPDATE_KEY_DIR is for test builds; a release build trusts only the project's key.")
  endif()
  # Made once per build folder; the secret half never leaves it.
  set(_taluvex_test_key "${TALUVEX_TEST_UPDATE_KEY_DIR}/update.key")
  set(_taluvex_test_pub "${TALUVEX_TEST_UPDATE_KEY_DIR}/update.pub")
  if(NOT EXISTS "${_taluvex_test_pub}" OR NOT EXISTS "${_taluvex_test_key}")
    file(MAKE_DIRECTORY "${TALUVEX_TEST_UPDATE_KEY_DIR}")
    file(REMOVE "${_taluvex_test_pub}" "${_taluvex_test_key}")
    execute_process(
      COMMAND minisign -G -W -p "${_taluvex_test_pub}" -s "${_taluvex_test_key}"
      RESULT_VARIABLE _taluvex_minisign_result OUTPUT_QUIET ERROR_VARIABLE _taluvex_minisign_error)
    if(NOT _taluvex_minisign_result EQUAL 0)
      message(FATAL_ERROR "Could not make the test update key pair with minisign: ${_taluvex_minisign_error}")
    endif()
  endif()
  execute_process(COMMAND base64 -w0 "${_taluvex_test_pub}"
    OUTPUT_VARIABLE TALUVEX_UPDATE_PUBLIC_KEY OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

string(LENGTH "${TALUVEX_UPDATE_PUBLIC_KEY}" _taluvex_key_length)
if(NOT TALUVEX_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=*$" OR NOT _taluvex_key_length EQUAL 152)
  message(FATAL_ERROR
    "TALUVEX_UPDATE_PUBLIC_KEY must be the 152-character Base64 text of a minisign public-key "
    "file (base64 -w0 key.pub).")
endif()

if(NOT TALUVEX_TEST_TRUSTED_CERTIFICATE STREQUAL "")
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    message(FATAL_ERROR "TALUVEX_TEST_TRUSTED_CERTIFICATE is for test builds; a release build never trusts one.")
  endif()
  if(NOT IS_ABSOLUTE "${TALUVEX_TEST_TRUSTED_CERTIFICATE}")
    message(FATAL_ERROR "TALUVEX_TEST_TRUSTED_CERTIFICATE must be an absolute path to a PEM file.")
  endif()
endif()
