# The tools' manual pages (docs/man/), installed compressed with the tools.
# Where the tools run on the build machine (not in cross builds, nor in the
# sanitizer and fuzz builds, whose tools are not for installing) each page is
# checked against its program's help when either changes (cmake/man_page.cmake).
set(tamvox_man_pages "")
foreach(entry tamvox_aec:tamvox-aec tamvox_tune:tamvox-tune)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 target)
  list(GET entry 1 program)
  if(NOT TARGET ${target})
    continue()
  endif()
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${program}.1.in)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${program}.1.gz)
  set(check "")
  set(depends "")
  if(NOT CMAKE_CROSSCOMPILING AND NOT TAMVOX_SANITIZE AND NOT TAMVOX_BUILD_FUZZ)
    set(check -DTOOL=$<TARGET_FILE:${target}>)
    set(depends ${target})
  endif()
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPAGE=${source} -DOUTPUT=${page} -DVERSION=${PROJECT_VERSION}
            ${check} -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    DEPENDS ${source} ${depends} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
            ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
    COMMENT "Manual page ${program}.1"
    VERBATIM)
  list(APPEND tamvox_man_pages ${page})
endforeach()
add_custom_target(tamvox_man_pages ALL DEPENDS ${tamvox_man_pages})
install(FILES ${tamvox_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
