# Checks the DLL's module-definition file against the public headers: it
# must list every TAMVOX_EXPORT function of them and nothing else. Given a
# built DLL, also checks that its export table holds exactly those names,
# that TamvoxPreProcGetVersion is the entry point of TamvoxPreProcApiVersion,
# and that it imports system DLLs only.
#
#   cmake -DDEF=<tamvox_preproc.def> "-DHEADERS=<header>;..."
#         [-DOBJDUMP=<objdump> -DLIBRARY=<tamvox_preproc.dll>] -P check_def_exports.cmake

cmake_minimum_required(VERSION 3.25)

set(failed FALSE)

set(declared "")
foreach(header IN LISTS HEADERS)
  file(READ "${header}" text)
  string(REGEX MATCHALL "TAMVOX_EXPORT[^;(]*[ *](Tamvox[A-Za-z0-9_]*)\\(" declarations "${text}")
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE ".*[ *](Tamvox[A-Za-z0-9_]*)\\($" "\\1" name "${declaration}")
    list(APPEND declared ${name})
  endforeach()
endforeach()
if(NOT declared)
  message(FATAL_ERROR "no exported declarations found in ${HEADERS}")
endif()
list(SORT declared)

# The names after EXPORTS, one a line; ';' starts a comment.
file(STRINGS "${DEF}" def_lines)
set(listed "")
set(in_exports FALSE)
foreach(line IN LISTS def_lines)
  string(REGEX REPLACE ";.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  elseif(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports)
    if(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(SEND_ERROR "unexpected export line in ${DEF}: ${line}")
      set(failed TRUE)
    endif()
    list(APPEND listed "${line}")
  endif()
endforeach()
list(SORT listed)

function(compare_names what expected actual)
  foreach(name IN LISTS expected)
    if(NOT name IN_LIST actual)
      message(SEND_ERROR "${what}: missing ${name}")
      set(failed TRUE PARENT_SCOPE)
    endif()
  endforeach()
  foreach(name IN LISTS actual)
    if(NOT name IN_LIST expected)
      message(SEND_ERROR "${what}: not a declared export: ${name}")
      set(failed TRUE PARENT_SCOPE)
    endif()
  endforeach()
  list(REMOVE_DUPLICATES actual)
  list(LENGTH actual unique)
  list(LENGTH ARGV2 all)
  if(NOT unique EQUAL all)
    message(SEND_ERROR "${what}: a name appears twice")
    set(failed TRUE PARENT_SCOPE)
  endif()
endfunction()

compare_names("${DEF}" "${declared}" "${listed}")

if(LIBRARY)
  execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")

  # The export address table ("[   0] +base[   1] 1370 Export RVA") and the
  # name table ("[   0] TamvoxPreProcApiVersion", an index into the former).
  set(section "")
  set(exported "")
  set(imports "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Export Address Table")
      set(section addresses)
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(section names)
    elseif(line MATCHES "^[^ \t]")
      set(section "")
    elseif(section STREQUAL "addresses" AND line MATCHES "^\t\\[ *([0-9]+)\\] \\+base\\[ *[0-9]+\\] +([0-9a-fA-F]+) Export RVA")
      set(rva_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    elseif(section STREQUAL "names" AND line MATCHES "^\t\\[ *([0-9]+)\\] (.+)$")
      list(APPEND exported "${CMAKE_MATCH_2}")
      set(address_of_${CMAKE_MATCH_2} "${rva_${CMAKE_MATCH_1}}")
    endif()
    if(line MATCHES "^\tDLL Name: (.+)$")
      list(APPEND imports "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  compare_names("${LIBRARY}" "${declared}" "${exported}")

  if(NOT address_of_TamvoxPreProcApiVersion OR
     NOT address_of_TamvoxPreProcApiVersion STREQUAL address_of_TamvoxPreProcGetVersion)
    message(SEND_ERROR "TamvoxPreProcGetVersion is not the entry point of TamvoxPreProcApiVersion")
    set(failed TRUE)
  endif()

  # The DLL carries its compiler's runtime: only DLLs of Windows itself.
  if(NOT imports)
    message(SEND_ERROR "no imports found in ${LIBRARY}")
    set(failed TRUE)
  endif()
  foreach(import IN LISTS imports)
    string(TOLOWER "${import}" lower)
    if(NOT lower MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\\.dll$")
      message(SEND_ERROR "imports a DLL that is not part of Windows: ${import}")
      set(failed TRUE)
    endif()
  endforeach()
  string(REPLACE ";" " " shown "${imports}")
  message(STATUS "imports: ${shown}")
endif()

string(REPLACE ";" " " shown "${listed}")
message(STATUS "exports: ${shown}")
if(failed)
  message(FATAL_ERROR "export check failed")
endif()
