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

# The pkg-config file finds the prefix from its own location, so the tree
# stays usable when installed with `cmake --install --prefix` or DESTDIR.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TAMVOX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(TAMVOX_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(TAMVOX_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH TAMVOX_PC_UP "/root/${TAMVOX_PKGCONFIG_DIR}" "/root")
  string(REGEX REPLACE "/$" "" TAMVOX_PC_UP "${TAMVOX_PC_UP}")
  set(TAMVOX_PC_PREFIX "\${pcfiledir}/${TAMVOX_PC_UP}")
  set(TAMVOX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(TAMVOX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tamvox-preproc.pc.in
  ${PROJECT_BINARY_DIR}/tamvox-preproc.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tamvox-preproc.pc DESTINATION ${TAMVOX_PKGCONFIG_DIR})
