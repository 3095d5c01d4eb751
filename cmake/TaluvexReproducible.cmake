# Two builds of one commit give the same bytes, whatever folder they run in: the source and
# build folders are written as "." and "build" wherever a compiler would record them (__FILE__,
# debug data, the compilation folder). The later mapping wins, and the build folder lies inside
# the source folder. Timestamps come from SOURCE_DATE_EPOCH, which the Makefile sets to the
# commit's time for the release and package builds.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # The linker's default writes the link time into the PE header and the resource directory.
  add_link_options(-Wl,--no-insert-timestamp)
endif()
