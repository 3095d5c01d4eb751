# cmake -DFILE=... -DLIMIT=bytes -P size_limit.cmake: says the file's size; fails above LIMIT.
file(SIZE "${FILE}" size)
get_filename_component(name "${FILE}" NAME)
if(size GREATER LIMIT)
  file(REMOVE "${FILE}")
  message(FATAL_ERROR "${name} weighs ${size} bytes, more than ${LIMIT}")
endif()
message(STATUS "${name}: ${size} bytes")
