# Windows: the DLL takes its exports from the module-definition file, gets
# an entry point of its own and an import library, and the zip of what a
# Windows host needs is made by `cmake --build <dir> --target package`.

target_sources(tamvox_preproc PRIVATE ${TAMVOX_DEF_FILE}
  ${PROJECT_SOURCE_DIR}/src/platform/dll_main_windows.cc)
# tamvox_preproc.dll and tamvox_preproc.dll.a; the static library keeps
# libtamvox_preproc.a.
set_target_properties(tamvox_preproc PROPERTIES PREFIX "" IMPORT_PREFIX "")
target_link_options(tamvox_preproc PRIVATE "LINKER:--no-undefined")

# The zip: tamvox-preproc-<version>-win64.zip with the DLL, the import
# library, the headers, the .def and the licence, and nothing else.
install(TARGETS tamvox_preproc
  RUNTIME DESTINATION bin COMPONENT win64_zip
  ARCHIVE DESTINATION lib COMPONENT win64_zip)
install(FILES ${TAMVOX_PUBLIC_HEADERS} DESTINATION include/tamvox COMPONENT win64_zip)
install(FILES ${TAMVOX_DEF_FILE} DESTINATION lib COMPONENT win64_zip)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT win64_zip)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tamvox-preproc)
set(CPACK_PACKAGE_VENDOR "The Tamvox PreProc authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME tamvox-preproc-${PROJECT_VERSION}-win64)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Without the debugging information that the build keeps.
set(CPACK_STRIP_FILES TRUE)
# Only the zip's component, from this build tree.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};win64_zip;/")
include(CPack)
