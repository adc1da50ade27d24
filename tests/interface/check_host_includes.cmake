# Checks that no host (the tools, examples, bindings and plugins) includes a
# header of the library's interface internals: hosts use include/tamvox/.
#
#   cmake -DROOT=<source tree> -P check_host_includes.cmake

set(found FALSE)
foreach(directory tools examples python plugins)
  if(NOT IS_DIRECTORY "${ROOT}/${directory}")
    continue()
  endif()
  file(GLOB_RECURSE sources
       "${ROOT}/${directory}/*.c" "${ROOT}/${directory}/*.cc" "${ROOT}/${directory}/*.cpp"
       "${ROOT}/${directory}/*.h" "${ROOT}/${directory}/*.hpp" "${ROOT}/${directory}/*.pyx"
       "${ROOT}/${directory}/*.pxd")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]([^\">]*/)?interface/")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH shown "${ROOT}" "${source}")
      message(SEND_ERROR "${shown} includes an interface header: ${line}")
      set(found TRUE)
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "hosts must use the public headers in include/tamvox/ only")
endif()
