# cmake -DNM=<nm> -DOBJECTS=<file listing object files> -P check_vector_units.cmake
#
# Fails when a unit built for a wider instruction set (its object's name
# says avx) defines a weak function: an out-of-line copy of an inline
# function from a shared header. The linker keeps one copy of each such
# function for the whole library, and if it keeps this one, every path runs
# instructions the CPU may lack. Shared headers give their inline functions
# internal linkage for that reason.
if(NOT NM OR NOT OBJECTS)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DOBJECTS=<list file> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
file(STRINGS "${OBJECTS}" objects)
set(checked 0)
set(found "")
foreach(object IN LISTS objects)
  get_filename_component(name "${object}" NAME)
  if(NOT name MATCHES "avx")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND "${NM}" --defined-only -C "${object}" OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REGEX MATCHALL "[^\n]* W [^\n]*" weak "${symbols}")
  foreach(line IN LISTS weak)
    string(APPEND found "\n  ${name}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "vector units define shared inline functions (give them internal "
                      "linkage in their header):${found}")
endif()
message(STATUS "${checked} vector units define no shared inline function")
