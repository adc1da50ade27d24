# Compresses one file as Debian ships documentation and manual pages: gzip at
# its highest level, without the input's name and time stamp, so that the
# packages are reproducible.
#
#   cmake -DINPUT=<file> -DOUTPUT=<file.gz> -P gzip_file.cmake

foreach(variable INPUT OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "gzip_file.cmake needs -D${variable}=...")
  endif()
endforeach()

find_program(TAMVOX_GZIP gzip REQUIRED)
get_filename_component(directory "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${directory}")
# Written beside the target and renamed, so a failed run leaves no truncated
# file that would look up to date.
execute_process(COMMAND "${TAMVOX_GZIP}" -9n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}.partial"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}.partial")
  message(FATAL_ERROR "gzip failed for ${INPUT}")
endif()
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
