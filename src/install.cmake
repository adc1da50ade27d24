# Installation of the shared library, the public headers, the pkg-config file
# and the CMake package (exported target TamvoxPreProc::tamvox_preproc).
include(CMakePackageConfigHelpers)

set(TAMVOX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TamvoxPreProc)
set(TAMVOX_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS tamvox_preproc
  EXPORT TamvoxPreProcTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/tamvox/preproc.h
  ${PROJECT_SOURCE_DIR}/include/tamvox/preproc_control.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tamvox)

install(EXPORT TamvoxPreProcTargets
  NAMESPACE TamvoxPreProc::
  DESTINATION ${TAMVOX_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TamvoxPreProcConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TamvoxPreProcConfig.cmake
  INSTALL_DESTINATION ${TAMVOX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TamvoxPreProcConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/TamvoxPreProcConfig.cmake
  ${PROJECT_BINARY_DIR}/TamvoxPreProcConfigVersion.cmake
  DESTINATION ${TAMVOX_CMAKE_DIR})

# The pkg-config file names absolute directories, as pkg-config users and
# Debian expect (-I/usr/include, which pkg-config then leaves out as a system
# directory). It is written when installing, from the prefix of that install,
# so that `cmake --install --prefix DIR` gets a file for DIR; DESTDIR, as
# CPack uses it, leaves the prefix and so the paths alone.
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(TAMVOX_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(TAMVOX_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
set(TAMVOX_PC_FILE ${PROJECT_BINARY_DIR}/pkgconfig/tamvox-preproc.pc)
# Bracket arguments keep ${prefix} for pkg-config.
install(CODE "
  set(PROJECT_VERSION [==[${PROJECT_VERSION}]==])
  set(TAMVOX_PC_LIBDIR [==[${TAMVOX_PC_LIBDIR}]==])
  set(TAMVOX_PC_INCLUDEDIR [==[${TAMVOX_PC_INCLUDEDIR}]==])
  get_filename_component(TAMVOX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  configure_file([==[${PROJECT_SOURCE_DIR}/cmake/tamvox-preproc.pc.in]==]
                 [==[${TAMVOX_PC_FILE}]==] @ONLY)
" COMPONENT dev)
install(FILES ${TAMVOX_PC_FILE} DESTINATION ${TAMVOX_PKGCONFIG_DIR})
