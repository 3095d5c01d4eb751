# Every third-party library of the build, imported once here whatever target uses it. The
# toolkit and engine are looked for only when the application is built, so that the sanitizer
# and fuzzing builds need neither.

find_package(PkgConfig REQUIRED)

# The portable libraries and the update layer.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
pkg_check_modules(BROTLI_DECODER REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLI_ENCODER REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(LIBSOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
pkg_check_modules(LIBSODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(nlohmann_json 3.10 REQUIRED)

if(TALUVEX_BUILD_APPLICATION)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
  if(TALUVEX_BUILD_BENCHMARKS)
    pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  endif()
endif()

if(TALUVEX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # The oracle of the URL library's Unicode tests, nothing more.
  pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
endif()
if(TALUVEX_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
