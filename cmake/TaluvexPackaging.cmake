# Installation layout and the Debian package. Installing registers nothing by itself: the
# desktop's own triggers (desktop-file-utils, the hicolor icon theme) pick up the desktop
# entry with its scheme handler and the icons.

include(GNUInstallDirs)

set(TALUVEX_RELEASE_DATE "2026-12-15" CACHE STRING "Date of this version's release, for the AppStream metadata")

set(_taluvex_linux "${PROJECT_SOURCE_DIR}/desktop/linux")
set(_taluvex_desktop_entry "${_taluvex_linux}/${TALUVEX_IDENTIFIER}.desktop")
set(_taluvex_metainfo "${PROJECT_BINARY_DIR}/linux/${TALUVEX_IDENTIFIER}.metainfo.xml")
configure_file("${_taluvex_linux}/${TALUVEX_IDENTIFIER}.metainfo.xml.in" "${_taluvex_metainfo}" @ONLY)

if(TALUVEX_BUILD_TESTS)
  find_program(TALUVEX_DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
  find_program(TALUVEX_APPSTREAMCLI appstreamcli REQUIRED)
  add_test(NAME desktop_entry_validates COMMAND "${TALUVEX_DESKTOP_FILE_VALIDATE}" "${_taluvex_desktop_entry}")
  add_test(NAME metainfo_validates
    COMMAND "${TALUVEX_APPSTREAMCLI}" validate --no-net --pedantic --explain "${_taluvex_metainfo}")
  set_tests_properties(desktop_entry_validates metainfo_validates PROPERTIES LABELS core)
endif()

if(NOT TALUVEX_BUILD_APPLICATION)
  return()
endif()

install(FILES "${_taluvex_desktop_entry}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${_taluvex_metainfo}" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/desktop/icons/hicolor" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
# The update's own polkit action: its prompt names the update, and it covers only the
# privileged step at the path the Debian package puts it.
set(TALUVEX_UPDATE_HELPER_PATH "/usr/lib/${TALUVEX_DEBIAN_PACKAGE_NAME}/${TALUVEX_UPDATE_HELPER_NAME}")
set(_taluvex_policy "${PROJECT_BINARY_DIR}/linux/${TALUVEX_POLKIT_ACTION}.policy")
configure_file("${_taluvex_linux}/update.policy.in" "${_taluvex_policy}" @ONLY)
install(FILES "${_taluvex_policy}" DESTINATION "${CMAKE_INSTALL_DATADIR}/polkit-1/actions")

if(TALUVEX_BUILD_TESTS)
  # What an installation holds, checked as a whole: the entry names the metadata's
  # launchable, the icon it names exists, and the binary is where the metadata says. The
  # installed program finds its application module: started without a display, the failure it
  # reports is the module's own.
  set(_taluvex_install_root "${PROJECT_BINARY_DIR}/installation-check")
  add_test(NAME installation_validates
    COMMAND sh -c "rm -rf \"$1\" && \"$2\" --install \"$3\" --prefix \"$1/usr\" >/dev/null && \"$4\" validate-tree --no-net --pedantic \"$1\" && test -x \"$1/usr/bin/${TALUVEX_EXECUTABLE_NAME}\" && test -f \"$1/usr/share/icons/hicolor/256x256/apps/${TALUVEX_IDENTIFIER}.png\" && env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session -- \"$1/usr/bin/${TALUVEX_EXECUTABLE_NAME}\" 2>&1 | grep -q 'no display could be opened'"
      sh "${_taluvex_install_root}" "${CMAKE_COMMAND}" "${PROJECT_BINARY_DIR}" "${TALUVEX_APPSTREAMCLI}")
  set_tests_properties(installation_validates PROPERTIES LABELS package)
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${TALUVEX_DEBIAN_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${TALUVEX_PRODUCT_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [[
Le site Taluvex dans une fenêtre à lui, avec sa page de départ,
le retour de connexion depuis le navigateur et les mises à jour.]])
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_PACKAGE_CONTACT "Taluvex <contact@taluvex.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "web")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Library dependencies come from the executable itself, as dpkg-shlibdeps reads them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The update's privileged step is started through pkexec and installs with apt-get. The update
# check speaks TLS through GLib's TLS module, which libsoup loads at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, apt, glib-networking")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme, desktop-file-utils")
include(CPack)

if(TALUVEX_BUILD_TESTS)
  # The packaging step gives the same bytes twice (make verify-reproducible rebuilds it all).
  add_test(NAME deb_reproducible
    COMMAND sh "${PROJECT_SOURCE_DIR}/desktop/tests/linux/deb_reproducible.sh" "${CMAKE_CPACK_COMMAND}"
      "${PROJECT_BINARY_DIR}/CPackConfig.cmake")
  set_tests_properties(deb_reproducible PROPERTIES LABELS package TIMEOUT 300)
endif()
