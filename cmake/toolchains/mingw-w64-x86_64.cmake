# Cross build for Windows x64 with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix):
#
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
#
# The posix flavour of the compiler is the one whose libstdc++ has std::thread.
# Programs built here run under Wine (wine64) when it is installed: CTest and
# GoogleTest's test discovery start them through it, in a Wine prefix of the
# build tree's own (see tests/CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(TAMVOX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAMVOX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMVOX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMVOX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAMVOX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own runtime goes into every binary, so that the DLL and the
# programs need nothing beside them but the system's DLLs: libgcc and
# libstdc++ statically, and winpthread through -static.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

# Wine runs the built programs; the prefix lives in the build tree.
find_program(TAMVOX_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(TAMVOX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml= ${TAMVOX_WINE})
endif()
