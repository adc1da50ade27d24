# Cross build for Linux aarch64 with Debian's g++-aarch64-linux-gnu:
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
#
# Libraries come from the compiler's own sysroot (/usr/aarch64-linux-gnu) and
# from Debian's arm64 packages installed beside the native ones (multiarch,
# /usr/lib/aarch64-linux-gnu), found through their pkg-config files there.
# Programs built here run under qemu-aarch64 (Debian's qemu-user) with the
# sysroot as its prefix: CTest and GoogleTest's test discovery start them
# through it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TAMVOX_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TAMVOX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TAMVOX_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TAMVOX_CROSS_TRIPLE})

set(TAMVOX_CROSS_SYSROOT /usr/${TAMVOX_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${TAMVOX_CROSS_SYSROOT} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TAMVOX_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)

find_program(TAMVOX_QEMU_AARCH64 qemu-aarch64)
if(TAMVOX_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAMVOX_QEMU_AARCH64} -L ${TAMVOX_CROSS_SYSROOT} -E
      LD_LIBRARY_PATH=/usr/lib/${TAMVOX_CROSS_TRIPLE}:/lib/${TAMVOX_CROSS_TRIPLE})
endif()
