# Writes a tool's manual page with help2man from the tool's own help: the
# top-level --help and --version, then every command's --help in a COMMANDS
# section, so the page says what the program says.
#
#   cmake -DTOOL=<program> -DNAME=<one-line description> -DSEE_ALSO=<text>
#         -DOUTPUT=<page.1> -P man_page.cmake

foreach(variable TOOL NAME OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "man_page.cmake needs -D${variable}=...")
  endif()
endforeach()

execute_process(COMMAND "${TOOL}" --help OUTPUT_VARIABLE top RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed")
endif()

# The commands, from the "Subcommands:" list of the top-level help.
string(REPLACE "\n" ";" lines "${top}")
set(commands "")
set(in_list FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^Subcommands:")
    set(in_list TRUE)
  elseif(in_list AND line MATCHES "^  ([a-z][a-z0-9-]*)( |$)")
    list(APPEND commands "${CMAKE_MATCH_1}")
  elseif(in_list AND NOT line MATCHES "^ ")
    set(in_list FALSE)
  endif()
endforeach()

# roff: escape backslashes, keep lines that start with a dot or quote literal.
function(roff_literal text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(include "[COMMANDS]\n")
foreach(command IN LISTS commands)
  execute_process(COMMAND "${TOOL}" ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${command} --help failed")
  endif()
  roff_literal("${help}" help)
  string(APPEND include ".SS ${command}\n.nf\n${help}.fi\n")
endforeach()
if(DEFINED SEE_ALSO)
  string(APPEND include "[SEE ALSO]\n${SEE_ALSO}\n")
endif()
file(WRITE "${OUTPUT}.include" "${include}")

execute_process(
  COMMAND help2man --no-info --no-discard-stderr "--name=${NAME}"
          "--include=${OUTPUT}.include" "--output=${OUTPUT}" "${TOOL}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${TOOL}")
endif()
