# Authenticode signatures of the files the Windows build ships: the program, the NSIS installer
# and its uninstaller, the Windows Installer package. Windows names their publisher instead of
# "Unknown publisher". The WebView2 loader keeps Microsoft's own signature: it is never signed.
#
# Gives: TALUVEX_AUTHENTICODE_SIGN, the command that signs the file named after it in place
# (empty when nothing is signed); TALUVEX_AUTHENTICODE_STAMP, a file that changes whenever what
# signs changes, for the steps that sign to depend on; taluvex_authenticode_sign(target).

set(TALUVEX_WINDOWS_SIGNING_PKCS12 "" CACHE FILEPATH
  "PKCS#12 file of the publisher's code-signing certificate and key (empty: nothing is signed)")
set(TALUVEX_WINDOWS_SIGNING_PASSWORD_FILE "" CACHE FILEPATH
  "File whose first line is the password of TALUVEX_WINDOWS_SIGNING_PKCS12")
set(TALUVEX_WINDOWS_SIGNING_TIMESTAMP_URL "" CACHE STRING
  "RFC 3161 time-stamping service the signatures are stamped by (empty: none)")
set(TALUVEX_TEST_WINDOWS_SIGNING_DIR "" CACHE PATH
  "Test builds only: a folder where the build makes a throwaway root and code-signing certificate, and signs with them")

set(_taluvex_pkcs12 "${TALUVEX_WINDOWS_SIGNING_PKCS12}")
set(_taluvex_password_file "${TALUVEX_WINDOWS_SIGNING_PASSWORD_FILE}")
if(NOT TALUVEX_TEST_WINDOWS_SIGNING_DIR STREQUAL "")
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    message(FATAL_ERROR "TALUVEX_TEST_WINDOWS_SIGNING_DIR is for test builds; a release build signs with the publisher's certificate only.")
  endif()
  if(NOT _taluvex_pkcs12 STREQUAL "")
    message(FATAL_ERROR "Give either TALUVEX_WINDOWS_SIGNING_PKCS12 or TALUVEX_TEST_WINDOWS_SIGNING_DIR, not both.")
  endif()
  # Made once per build folder, like the test update key. The root's own key is not kept: the
  # tests trust root.pem and nothing else can be signed under it.
  set(_taluvex_dir "${TALUVEX_TEST_WINDOWS_SIGNING_DIR}")
  set(_taluvex_pkcs12 "${_taluvex_dir}/signing.p12")
  set(_taluvex_password_file "${_taluvex_dir}/password.txt")
  if(NOT EXISTS "${_taluvex_pkcs12}" OR NOT EXISTS "${_taluvex_dir}/root.pem")
    find_program(TALUVEX_OPENSSL openssl REQUIRED)
    file(REMOVE_RECURSE "${_taluvex_dir}")
    file(MAKE_DIRECTORY "${_taluvex_dir}/work")
    set(_taluvex_work "${_taluvex_dir}/work")
    string(RANDOM LENGTH 24 _taluvex_password)
    file(WRITE "${_taluvex_password_file}" "${_taluvex_password}\n")
    file(WRITE "${_taluvex_work}/leaf.cnf"
      "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    foreach(step
        "req;-x509;-newkey;rsa:2048;-nodes;-keyout;${_taluvex_work}/root.key;-out;${_taluvex_dir}/root.pem;-days;3650;-subj;/CN=Taluvex test root (throwaway);-addext;basicConstraints=critical,CA:TRUE;-addext;keyUsage=critical,keyCertSign,cRLSign"
        "req;-newkey;rsa:2048;-nodes;-keyout;${_taluvex_work}/leaf.key;-out;${_taluvex_work}/leaf.csr;-subj;/CN=Taluvex/O=Taluvex"
        "x509;-req;-in;${_taluvex_work}/leaf.csr;-CA;${_taluvex_dir}/root.pem;-CAkey;${_taluvex_work}/root.key;-set_serial;1;-days;3650;-extfile;${_taluvex_work}/leaf.cnf;-out;${_taluvex_dir}/signing.pem"
        "pkcs12;-export;-inkey;${_taluvex_work}/leaf.key;-in;${_taluvex_dir}/signing.pem;-out;${_taluvex_pkcs12};-passout;file:${_taluvex_password_file}")
      execute_process(COMMAND "${TALUVEX_OPENSSL}" ${step}
        RESULT_VARIABLE _taluvex_openssl_result OUTPUT_QUIET ERROR_VARIABLE _taluvex_openssl_error)
      if(NOT _taluvex_openssl_result EQUAL 0)
        file(REMOVE "${_taluvex_pkcs12}")
        message(FATAL_ERROR "Could not make the test code-signing certificate with openssl: ${_taluvex_openssl_error}")
      endif()
    endforeach()
    file(REMOVE_RECURSE "${_taluvex_work}")
  endif()
endif()

set(TALUVEX_AUTHENTICODE_SIGN "")
set(_taluvex_signing "unsigned")
if(NOT _taluvex_pkcs12 STREQUAL "" OR NOT _taluvex_password_file STREQUAL "")
  foreach(file "${_taluvex_pkcs12}" "${_taluvex_password_file}")
    if(file STREQUAL "" OR NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}")
      message(FATAL_ERROR
        "Signing needs both TALUVEX_WINDOWS_SIGNING_PKCS12 and TALUVEX_WINDOWS_SIGNING_PASSWORD_FILE, "
        "as absolute paths of existing files (got \"${_taluvex_pkcs12}\" and \"${_taluvex_password_file}\").")
    endif()
  endforeach()
  find_program(TALUVEX_OSSLSIGNCODE osslsigncode REQUIRED)
  set(TALUVEX_AUTHENTICODE_SIGN sh "${PROJECT_SOURCE_DIR}/scripts/authenticode-sign"
    --pkcs12 "${_taluvex_pkcs12}" --password-file "${_taluvex_password_file}"
    --name "${TALUVEX_PRODUCT_NAME}" --url "${PROJECT_HOMEPAGE_URL}")
  if(NOT TALUVEX_WINDOWS_SIGNING_TIMESTAMP_URL STREQUAL "")
    list(APPEND TALUVEX_AUTHENTICODE_SIGN --timestamp "${TALUVEX_WINDOWS_SIGNING_TIMESTAMP_URL}")
  endif()
  # Another certificate in the same file signs anew.
  file(SHA256 "${_taluvex_pkcs12}" _taluvex_pkcs12_sha256)
  string(JOIN "\n" _taluvex_signing ${TALUVEX_AUTHENTICODE_SIGN} "${_taluvex_pkcs12_sha256}")
endif()

# Rewritten only when it changes, so that an unchanged configuration signs nothing again.
set(TALUVEX_AUTHENTICODE_STAMP "${PROJECT_BINARY_DIR}/authenticode-signing.txt")
file(CONFIGURE OUTPUT "${TALUVEX_AUTHENTICODE_STAMP}" CONTENT "${_taluvex_signing}\n" @ONLY)

# Signs the target's executable once linked; a change of signing links it again.
function(taluvex_authenticode_sign target)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${TALUVEX_AUTHENTICODE_STAMP}")
  if(TALUVEX_AUTHENTICODE_SIGN)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${TALUVEX_AUTHENTICODE_SIGN} "$<TARGET_FILE:${target}>"
      VERBATIM)
  endif()
endfunction()
