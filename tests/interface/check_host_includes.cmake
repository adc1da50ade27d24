# Checks that no host (the tools, examples, bindings and plugins) includes a
# private header of the library: an include path that starts with one of the
# subsystem directories of src/ (interface/, engine/, tuning_framework/, ...)
# or goes through src/. Hosts use include/tamvox/ only.
#
#   cmake -DROOT=<source tree> -P check_host_includes.cmake

cmake_minimum_required(VERSION 3.25)

file(GLOB entries LIST_DIRECTORIES true RELATIVE "${ROOT}/src" "${ROOT}/src/*")
set(subsystems "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${ROOT}/src/${entry}")
    list(APPEND subsystems "${entry}")
  endif()
endforeach()
if(NOT "interface" IN_LIST subsystems)
  message(FATAL_ERROR "no src/interface in ${ROOT}: is ROOT the source tree?")
endif()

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
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^\">]*[\">]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^\">]*)[\">].*$" "\\1" path "${line}")
      string(REGEX REPLACE "^(\\./|\\.\\./)+" "" stripped "${path}")
      string(REGEX MATCH "^[^/]+" first "${stripped}")
      if(path MATCHES "(^|/)src/" OR (stripped MATCHES "/" AND first IN_LIST subsystems))
        file(RELATIVE_PATH shown "${ROOT}" "${source}")
        message(SEND_ERROR "${shown} includes a private header: ${path}")
        set(found TRUE)
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "hosts must use the public headers in include/tamvox/ only")
endif()
