# The WebView2 SDK, Microsoft's NuGet package Microsoft.Web.WebView2 at a pinned version,
# restored by the .NET SDK's NuGet client into the build folder. Nothing of it is used before
# the package file matches the SHA-512 pinned here.
#
# Gives: the imported target WebView2::sdk (the include folder of WebView2.h, as a system
# folder), TALUVEX_WEBVIEW2_LOADER (the x64 WebView2Loader.dll) and
# taluvex_webview2_loader_beside(target), which copies the loader beside an executable.

set(TALUVEX_WEBVIEW2_VERSION "1.0.4314.35")
set(TALUVEX_WEBVIEW2_SHA512
  "70e6a256a3f7066407327c46a59cc034cdb6b545e0c9cae2b322478c818dcc868cb26f225e3ecac7e71e620f916d8c09b734f4d3da9f7054e872f54b63e7a433")

set(_taluvex_webview2_work "${PROJECT_BINARY_DIR}/webview2")
set(_taluvex_webview2_packages "${_taluvex_webview2_work}/packages")
set(_taluvex_webview2_root "${_taluvex_webview2_packages}/microsoft.web.webview2/${TALUVEX_WEBVIEW2_VERSION}")
set(_taluvex_webview2_package "${_taluvex_webview2_root}/microsoft.web.webview2.${TALUVEX_WEBVIEW2_VERSION}.nupkg")

# The package file is also kept in the user's cache, under its version and SHA-512: another clone
# on this machine unpacks it from there, once its checksum matches, instead of asking NuGet.
# TALUVEX_CACHE=none in the environment leaves the cache out.
if(DEFINED ENV{TALUVEX_CACHE})
  set(_taluvex_cache "$ENV{TALUVEX_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_taluvex_cache "$ENV{XDG_CACHE_HOME}/taluvex")
else()
  set(_taluvex_cache "$ENV{HOME}/.cache/taluvex")
endif()
string(SUBSTRING "${TALUVEX_WEBVIEW2_SHA512}" 0 32 _taluvex_webview2_key)
set(_taluvex_webview2_cached
  "${_taluvex_cache}/webview2/${TALUVEX_WEBVIEW2_VERSION}-${_taluvex_webview2_key}/microsoft.web.webview2.${TALUVEX_WEBVIEW2_VERSION}.nupkg")
if(NOT EXISTS "${_taluvex_webview2_package}" AND NOT _taluvex_cache STREQUAL "none"
   AND EXISTS "${_taluvex_webview2_cached}")
  file(SHA512 "${_taluvex_webview2_cached}" _taluvex_webview2_cached_sha512)
  if(_taluvex_webview2_cached_sha512 STREQUAL TALUVEX_WEBVIEW2_SHA512)
    message(STATUS "Unpacking the WebView2 SDK ${TALUVEX_WEBVIEW2_VERSION} from ${_taluvex_webview2_cached}")
    file(REMOVE_RECURSE "${_taluvex_webview2_root}")
    file(MAKE_DIRECTORY "${_taluvex_webview2_root}")
    file(ARCHIVE_EXTRACT INPUT "${_taluvex_webview2_cached}" DESTINATION "${_taluvex_webview2_root}")
    file(COPY_FILE "${_taluvex_webview2_cached}" "${_taluvex_webview2_package}")
  endif()
endif()

if(NOT EXISTS "${_taluvex_webview2_package}")
  find_program(TALUVEX_DOTNET dotnet)
  if(NOT TALUVEX_DOTNET)
    message(FATAL_ERROR "The Windows build needs the .NET SDK (dotnet) to restore the WebView2 SDK from NuGet")
  endif()
  # The framework of the SDK at hand (net10.0 for SDK 10.0.x) ships inside the SDK.
  execute_process(COMMAND "${TALUVEX_DOTNET}" --version
    OUTPUT_VARIABLE _taluvex_dotnet_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "^[0-9]+" _taluvex_dotnet_major "${_taluvex_dotnet_version}")
  # A copy of the project, so that NuGet's own files land in the build folder.
  configure_file("${PROJECT_SOURCE_DIR}/desktop/windows/webview2/webview2.csproj"
    "${_taluvex_webview2_work}/webview2.csproj" COPYONLY)
  message(STATUS "Restoring the WebView2 SDK ${TALUVEX_WEBVIEW2_VERSION} from NuGet")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
      DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
      "${TALUVEX_DOTNET}" restore "${_taluvex_webview2_work}/webview2.csproj"
      --packages "${_taluvex_webview2_packages}"
      "-p:TaluvexWebView2Version=${TALUVEX_WEBVIEW2_VERSION}"
      "-p:TaluvexTargetFramework=net${_taluvex_dotnet_major}.0"
    RESULT_VARIABLE _taluvex_restore_result
    OUTPUT_VARIABLE _taluvex_restore_output ERROR_VARIABLE _taluvex_restore_output)
  if(NOT _taluvex_restore_result EQUAL 0 OR NOT EXISTS "${_taluvex_webview2_package}")
    message(FATAL_ERROR "NuGet could not restore Microsoft.Web.WebView2 ${TALUVEX_WEBVIEW2_VERSION}:\n${_taluvex_restore_output}")
  endif()
  file(SHA512 "${_taluvex_webview2_package}" _taluvex_webview2_restored)
  if(_taluvex_webview2_restored STREQUAL TALUVEX_WEBVIEW2_SHA512 AND NOT _taluvex_cache STREQUAL "none")
    # Copied aside, then renamed: a clone reading the cache meanwhile never sees half a file.
    get_filename_component(_taluvex_webview2_cache_folder "${_taluvex_webview2_cached}" DIRECTORY)
    file(MAKE_DIRECTORY "${_taluvex_webview2_cache_folder}")
    string(RANDOM LENGTH 8 _taluvex_webview2_suffix)
    file(COPY_FILE "${_taluvex_webview2_package}" "${_taluvex_webview2_cached}.${_taluvex_webview2_suffix}"
      RESULT _taluvex_webview2_copy_result)
    if(_taluvex_webview2_copy_result EQUAL 0)
      file(RENAME "${_taluvex_webview2_cached}.${_taluvex_webview2_suffix}" "${_taluvex_webview2_cached}"
        RESULT _taluvex_webview2_copy_result)
    endif()
  endif()
endif()

file(SHA512 "${_taluvex_webview2_package}" _taluvex_webview2_actual)
if(NOT _taluvex_webview2_actual STREQUAL TALUVEX_WEBVIEW2_SHA512)
  message(FATAL_ERROR
    "Microsoft.Web.WebView2 ${TALUVEX_WEBVIEW2_VERSION} in ${_taluvex_webview2_root} is not the pinned package: "
    "its SHA-512 is ${_taluvex_webview2_actual}. Remove ${_taluvex_webview2_work} to restore it again.")
endif()

set(TALUVEX_WEBVIEW2_LOADER "${_taluvex_webview2_root}/build/native/x64/WebView2Loader.dll")
set(_taluvex_webview2_include "${_taluvex_webview2_root}/build/native/include")
foreach(file "${TALUVEX_WEBVIEW2_LOADER}" "${_taluvex_webview2_include}/WebView2.h")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "The WebView2 SDK lacks ${file}")
  endif()
endforeach()

# WebView2.h includes "EventToken.h", which mingw-w64 ships in lower case.
set(_taluvex_webview2_compat "${_taluvex_webview2_work}/include-compat")
file(CONFIGURE OUTPUT "${_taluvex_webview2_compat}/EventToken.h"
  CONTENT "#pragma once\n#include <eventtoken.h>\n")

add_library(WebView2::sdk INTERFACE IMPORTED GLOBAL)
set_target_properties(WebView2::sdk PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_taluvex_webview2_include};${_taluvex_webview2_compat}")

# The loader is loaded at run time from the executable's own folder.
function(taluvex_webview2_loader_beside target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${TALUVEX_WEBVIEW2_LOADER}" "$<TARGET_FILE_DIR:${target}>"
    VERBATIM)
endfunction()
