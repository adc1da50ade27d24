# Makes one tool's manual page from its hand-written source in docs/man/:
# the version put in, the page checked against the program's own help, and
# the result compressed as Debian ships manual pages.
#
#   cmake -DPAGE=<docs/man/tool.1.in> -DOUTPUT=<tool.1.gz> -DVERSION=<x.y.z>
#         [-DTOOL=<program>] -P man_page.cmake
#
# With TOOL, the page's COMMANDS section must name exactly the commands of
# `TOOL --help`, and its OPTIONS section exactly their options: the options
# of the program itself under "Every command" (with -h and --help, which every
# command takes), each command's others under "COMMAND options". The pages
# are written by hand because help2man cannot turn a help with commands into
# one entry per option, nor add the sections a page needs; the check keeps
# them from drifting apart from the program.

foreach(variable PAGE OUTPUT VERSION)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "man_page.cmake needs -D${variable}=...")
  endif()
endforeach()

# tool_help(OUT ARGS...): the help the program prints for ARGS.
function(tool_help out)
  execute_process(COMMAND "${TOOL}" ${ARGN} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(JOIN " " words ${ARGN})
    message(FATAL_ERROR "${TOOL} ${words} --help failed")
  endif()
  set(${out} "${help}" PARENT_SCOPE)
endfunction()

# help_commands(OUT HELP): the commands of the "Subcommands:" list.
function(help_commands out help)
  string(REPLACE ";" "," help "${help}")
  string(REPLACE "\n" ";" lines "${help}")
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
  set(${out} "${commands}" PARENT_SCOPE)
endfunction()

# help_options(OUT HELP): the option names of the "Options:" list, where
# each entry starts with its names, e.g. "  -o,--output OUT".
function(help_options out help)
  string(REPLACE ";" "," help "${help}")
  string(REPLACE "\n" ";" lines "${help}")
  set(options "")
  set(in_list FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^Options:")
      set(in_list TRUE)
    elseif(in_list AND line MATCHES "^  (-[^ ]+)")
      string(REPLACE "," ";" names "${CMAKE_MATCH_1}")
      list(APPEND options ${names})
    elseif(in_list AND NOT line MATCHES "^ ")
      set(in_list FALSE)
    endif()
  endforeach()
  list(SORT options)
  set(${out} "${options}" PARENT_SCOPE)
endfunction()

# check_same(WHAT EXPECTED FOUND): both lists hold the same names.
function(check_same what expected found)
  set(missing ${expected})
  set(extra ${found})
  if(found)
    list(REMOVE_ITEM missing ${found})
  endif()
  if(expected)
    list(REMOVE_ITEM extra ${expected})
  endif()
  if(missing OR extra)
    string(JOIN " " missing ${missing})
    string(JOIN " " extra ${extra})
    message(FATAL_ERROR "${PAGE}: ${what} differ from the program's help; "
                        "missing from the page: [${missing}], not in the help: [${extra}]")
  endif()
endfunction()

file(READ "${PAGE}" source)

if(DEFINED TOOL)
  # The page by section (.SH) and subsection (.SS): for each entry (.TP) the
  # names on its tag line, the line after .TP. The roff source escapes its
  # hyphens (\-); the names are read without the escapes.
  string(REPLACE ";" "," page "${source}")
  string(REPLACE "\\-" "-" page "${page}")
  string(REPLACE "\n" ";" lines "${page}")
  set(section "")
  set(subsection "")
  set(tag_next FALSE)
  set(page_commands "")
  set(page_subsections "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\.SH +\"?([^\"]*)\"?$")
      set(section "${CMAKE_MATCH_1}")
      set(subsection "")
    elseif(line MATCHES "^\\.SS +\"?([^\"]*)\"?$")
      set(subsection "${CMAKE_MATCH_1}")
      if(section STREQUAL "OPTIONS")
        if(subsection STREQUAL "Every command")
          set(key top)
        elseif(subsection MATCHES "^([a-z][a-z0-9-]*) options$")
          set(key "command_${CMAKE_MATCH_1}")
          list(APPEND page_subsections "${CMAKE_MATCH_1}")
        else()
          message(FATAL_ERROR "${PAGE}: OPTIONS subsection '${subsection}' is neither "
                              "'Every command' nor 'COMMAND options'")
        endif()
        set(page_${key} "")
      endif()
    elseif(line MATCHES "^\\.TP")
      set(tag_next TRUE)
    elseif(tag_next)
      set(tag_next FALSE)
      if(section STREQUAL "COMMANDS" AND line MATCHES "^\\.BI? +([a-z][a-z0-9-]*)")
        list(APPEND page_commands "${CMAKE_MATCH_1}")
      elseif(section STREQUAL "OPTIONS" AND subsection)
        string(REGEX MATCHALL "(^| |\")-[-a-zA-Z][-a-zA-Z0-9]*" names "${line}")
        list(TRANSFORM names REPLACE "^[ \"]" "")
        list(APPEND page_${key} ${names})
      endif()
    endif()
  endforeach()

  tool_help(top)
  help_commands(commands "${top}")
  check_same("the commands" "${commands}" "${page_commands}")
  help_options(options "${top}")
  list(SORT page_top)
  check_same("the program's options" "${options}" "${page_top}")
  foreach(command IN LISTS commands)
    tool_help(help ${command})
    help_options(options "${help}")
    list(REMOVE_ITEM options -h --help)
    list(SORT page_command_${command})
    check_same("the options of ${command}" "${options}" "${page_command_${command}}")
  endforeach()
  list(REMOVE_ITEM page_subsections ${commands})
  if(page_subsections)
    message(FATAL_ERROR "${PAGE}: options of commands the program lacks: ${page_subsections}")
  endif()
endif()

string(REGEX REPLACE "\\.gz$" "" page_file "${OUTPUT}")
set(PROJECT_VERSION "${VERSION}")
configure_file("${PAGE}" "${page_file}" @ONLY)
set(INPUT "${page_file}")
include("${CMAKE_CURRENT_LIST_DIR}/gzip_file.cmake")
