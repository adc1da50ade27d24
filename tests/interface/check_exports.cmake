# Checks that the shared library exports exactly the C interface: every
# defined dynamic symbol must be a function declared in one of the public
# headers, and the two version names must be one address.
#
#   cmake -DNM=<nm> -DLIBRARY=<libtamvox_preproc.so> -DHEADERS="<preproc.h>;..."
#         [-DREQUIRED="name;..."] [-DEXACT=ON] -P check_exports.cmake
#
# REQUIRED lists the exports that must be present; with EXACT, nothing else
# may be exported.

set(declared "")
foreach(header_file IN LISTS HEADERS)
  file(READ "${header_file}" header)
  string(REGEX MATCHALL "TAMVOX_EXPORT[^;(]*[ *](Tamvox[A-Za-z0-9_]*)\\(" declarations "${header}")
  if(NOT declarations)
    message(FATAL_ERROR "no exported declarations found in ${header_file}")
  endif()
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE ".*[ *](Tamvox[A-Za-z0-9_]*)\\($" "\\1" name "${declaration}")
    list(APPEND declared ${name})
  endforeach()
endforeach()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(failed FALSE)
set(exported "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<address> <type> <name>"; version nodes have the type A.
  if(NOT line MATCHES "^([0-9a-fA-F]+) ([A-Za-z]) (.+)$")
    message(SEND_ERROR "unexpected nm line: ${line}")
    set(failed TRUE)
    continue()
  endif()
  set(address ${CMAKE_MATCH_1})
  set(type ${CMAKE_MATCH_2})
  set(name ${CMAKE_MATCH_3})
  if(type STREQUAL "A")
    continue()
  endif()
  list(FIND declared "${name}" index)
  if(index EQUAL -1 OR NOT type STREQUAL "T")
    message(SEND_ERROR "exported but not a declared function: ${type} ${name}")
    set(failed TRUE)
  endif()
  list(APPEND exported ${name})
  set(address_of_${name} ${address})
endforeach()

foreach(name IN LISTS REQUIRED)
  list(FIND exported "${name}" index)
  if(index EQUAL -1)
    message(SEND_ERROR "required export missing: ${name}")
    set(failed TRUE)
  endif()
endforeach()
if(EXACT)
  foreach(name IN LISTS exported)
    list(FIND REQUIRED "${name}" index)
    if(index EQUAL -1)
      message(SEND_ERROR "exported but not in the required list: ${name}")
      set(failed TRUE)
    endif()
  endforeach()
endif()

if(NOT address_of_TamvoxPreProcApiVersion STREQUAL address_of_TamvoxPreProcGetVersion)
  message(SEND_ERROR "TamvoxPreProcGetVersion is not TamvoxPreProcApiVersion")
  set(failed TRUE)
endif()

list(SORT exported)
string(REPLACE ";" " " shown "${exported}")
message(STATUS "exported: ${shown}")
if(failed)
  message(FATAL_ERROR "export check failed")
endif()
