# Debian packages through CPack (`cpack -G DEB` in the build tree): the
# shared library, the development files and the two tools, one package each.
set(CPACK_PACKAGE_NAME tamvox-preproc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tamvox PreProc authors")
set(CPACK_PACKAGE_CONTACT "The Tamvox PreProc authors <maintainers@tamvox.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Acoustic echo cancellation for 16 kHz speech")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(TAMVOX_BUILD_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Installed binaries without their symbol tables, as Debian ships them.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Library dependencies of each package from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtamvox-preproc1)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Tamvox PreProc echo canceller: the shared library\n"
    "A subband acoustic echo canceller for 16 kHz 16-bit capture with a loudspeaker\n"
    "reference, behind a small C interface.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtamvox-preproc-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libtamvox-preproc1 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Tamvox PreProc echo canceller: development files\n"
    "C headers, the pkg-config file and the CMake package for building against\n"
    "the shared library.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tamvox-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "Tamvox PreProc echo canceller: command-line tools\n"
    "tamvox-aec removes loudspeaker echo from recorded audio files; tamvox-tune\n"
    "inspects and edits the canceller's tuning parameters. Both carry the\n"
    "library inside them.")

include(CPack)
