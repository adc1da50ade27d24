# Debian packages through CPack (`cpack -G DEB` in the build tree), one per
# audience: the shared library, the development files, the two tools, and
# each host plugin that the build made (PipeWire, GStreamer). Every package
# carries the licence notice and the changelog, as the BSD licence and
# Debian ask.
set(CPACK_PACKAGE_NAME tamvox-preproc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tamvox PreProc authors")
set(CPACK_PACKAGE_CONTACT "The Tamvox PreProc authors <maintainers@tamvox.invalid>")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it in front of every
# package's description, and the packages would share one short description.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Installed binaries without their symbol tables, as Debian ships them.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Library dependencies of each package from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Control files other than scripts (shlibs, triggers) as 0644.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# The plugins are packaged when the build made them: their directories
# return early when their development files are missing.
get_cmake_property(tamvox_install_components COMPONENTS)
set(CPACK_COMPONENTS_ALL runtime dev)
foreach(component tools pipewire gstreamer)
  if(component IN_LIST tamvox_install_components)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
  endif()
endforeach()

# Descriptions: the short one on the first line, then paragraphs, which CPack
# indents as Debian's control format wants.
set(tamvox_summary "Tamvox PreProc acoustic echo canceller")
string(CONCAT tamvox_about
       "Tamvox PreProc removes the loudspeaker echo from 16 kHz 16-bit capture\n"
       "audio, given the loudspeaker signal as a reference: a subband adaptive\n"
       "echo canceller with an optional residual-echo suppressor.\n")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtamvox-preproc1)
string(CONCAT CPACK_COMPONENT_RUNTIME_DESCRIPTION
       "${tamvox_summary} - shared library\n" "${tamvox_about}" "\n"
       "This package holds the shared library, with its small C interface.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtamvox-preproc-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libtamvox-preproc1 (= ${PROJECT_VERSION})")
string(CONCAT CPACK_COMPONENT_DEV_DESCRIPTION
       "${tamvox_summary} - development files\n" "${tamvox_about}" "\n"
       "This package holds the C headers, the pkg-config file and the CMake\n"
       "package for building programs against the shared library.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tamvox-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION sound)
string(CONCAT CPACK_COMPONENT_TOOLS_DESCRIPTION
       "${tamvox_summary} - command-line tools\n" "${tamvox_about}" "\n"
       "tamvox-aec removes loudspeaker echo from recorded audio files and\n"
       "measures how well it does; tamvox-tune inspects and edits the\n"
       "canceller's tuning parameters. Both carry the library inside them.")

set(CPACK_DEBIAN_PIPEWIRE_PACKAGE_NAME tamvox-pipewire)
set(CPACK_DEBIAN_PIPEWIRE_PACKAGE_SECTION sound)
string(CONCAT CPACK_COMPONENT_PIPEWIRE_DESCRIPTION
       "${tamvox_summary} - PipeWire plugin\n" "${tamvox_about}" "\n"
       "This package holds a SPA plugin that puts the canceller behind\n"
       "PipeWire's echo-cancel module, for calls on the desktop. It carries\n"
       "the library inside it.")
# The echo-cancel module that loads the plugin, at least as new as the SPA
# headers it was built against (SPA interfaces are versioned, so newer
# modules take older plugins).
set(CPACK_DEBIAN_PIPEWIRE_PACKAGE_DEPENDS libpipewire-0.3-modules)
if(pipewire IN_LIST CPACK_COMPONENTS_ALL)
  execute_process(COMMAND dpkg-query -W -f=\${Version} libspa-0.2-dev
                  OUTPUT_VARIABLE tamvox_spa_version ERROR_QUIET)
  if(tamvox_spa_version MATCHES "^([0-9.]+)")
    set(CPACK_DEBIAN_PIPEWIRE_PACKAGE_DEPENDS "libpipewire-0.3-modules (>= ${CMAKE_MATCH_1})")
  endif()
endif()

set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME tamvox-gstreamer)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION sound)
string(CONCAT CPACK_COMPONENT_GSTREAMER_DESCRIPTION
       "${tamvox_summary} - GStreamer elements\n" "${tamvox_about}" "\n"
       "This package holds the GStreamer elements tamvoxaec, on the capture\n"
       "path, and tamvoxechoprobe, on the playback path, which hands the\n"
       "canceller its reference. They carry the library inside them.")

# The shared library's package: a shlibs file, so that packages built against
# it depend on it (on this version or later: versions add functions, never
# take one away), and the ldconfig trigger instead of maintainer scripts (its
# Depends come from cmake/deb_package_config.cmake.in).
get_target_property(tamvox_soversion tamvox_preproc SOVERSION)
set(tamvox_shlibs ${PROJECT_BINARY_DIR}/debian/runtime/shlibs)
file(CONFIGURE OUTPUT ${tamvox_shlibs}
     CONTENT "libtamvox_preproc ${tamvox_soversion} libtamvox-preproc1 (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${tamvox_shlibs} ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/debian/package_config.cmake
     INPUT ${PROJECT_SOURCE_DIR}/cmake/deb_package_config.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/debian/package_config.cmake)

# /usr/share/doc/<package>: the copyright file (the licence in Debian's
# machine-readable form, from LICENSE), the changelog and the package's own
# documents, compressed.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE tamvox_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT tamvox_license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence text")
endif()
set(tamvox_copyright_holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" tamvox_license_text)
# Continuation lines start with a space; an empty line is a lone dot.
string(REGEX REPLACE "\n" "\n " tamvox_license_text " ${tamvox_license_text}")
string(REGEX REPLACE "\n \n" "\n .\n" tamvox_license_text "${tamvox_license_text}")
set(tamvox_copyright ${PROJECT_BINARY_DIR}/debian/copyright)
file(CONFIGURE OUTPUT ${tamvox_copyright} @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Tamvox PreProc
Upstream-Contact: @CPACK_PACKAGE_CONTACT@

Files: *
Copyright: @tamvox_copyright_holder@
License: BSD-3-clause
@tamvox_license_text@
")

# cpack checks that the changelog's latest entry is the packaged version.
set(CPACK_TAMVOX_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)

set(tamvox_package_docs "")
# tamvox_package_doc(PACKAGE COMPONENT SOURCE NAME): SOURCE, compressed, as
# /usr/share/doc/PACKAGE/NAME.gz.
function(tamvox_package_doc package component source name)
  set(output ${PROJECT_BINARY_DIR}/debian/${package}/${name}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${output}
            -P ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
    COMMENT "Compressing ${name} for ${package}"
    VERBATIM)
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component})
  set(tamvox_package_docs ${tamvox_package_docs} ${output} PARENT_SCOPE)
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${tamvox_copyright} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component})
  tamvox_package_doc(${package} ${component} ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
                     changelog)
endforeach()
# The references the manual pages and the tools' help point to.
if(tools IN_LIST CPACK_COMPONENTS_ALL)
  foreach(doc cli evaluation tuning tuning-guide)
    tamvox_package_doc(tamvox-tools tools ${PROJECT_SOURCE_DIR}/docs/${doc}.md ${doc}.md)
  endforeach()
  file(GLOB tamvox_guide_figures ${PROJECT_SOURCE_DIR}/docs/figures/erle_*.svg)
  install(FILES ${tamvox_guide_figures}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tamvox-tools/figures COMPONENT tools)
endif()
foreach(plugin pipewire gstreamer)
  if(plugin IN_LIST CPACK_COMPONENTS_ALL AND EXISTS ${PROJECT_SOURCE_DIR}/docs/${plugin}.md)
    tamvox_package_doc(tamvox-${plugin} ${plugin} ${PROJECT_SOURCE_DIR}/docs/${plugin}.md
                       ${plugin}.md)
  endif()
endforeach()
add_custom_target(tamvox_package_docs ALL DEPENDS ${tamvox_package_docs})

include(CPack)
