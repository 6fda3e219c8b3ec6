# 32-bit Windows with Debian's MinGW-w64 cross compilers (scripts/setup-cross.sh win32), the programs run
# under wine.
#   cmake -S . -B build-win32 -G Ninja --toolchain cmake/toolchains/i686-w64-mingw32.cmake \
#         -DVEXLO_WIN32_PREFIX=/path/to/ffmpeg-win32      (from scripts/build-ffmpeg-win32.sh)
# The -posix compilers: GCC 12's win32 thread model has no std::thread or std::mutex. The C and C++
# runtimes are linked in, so the DLL and the programs need no libgcc_s_dw2-1.dll, libstdc++-6.dll or
# libwinpthread-1.dll beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_DLLTOOL i686-w64-mingw32-dlltool)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXLO_WIN32_PREFIX)
if(NOT VEXLO_WIN32_PREFIX AND DEFINED ENV{VEXLO_WIN32_PREFIX})
  set(VEXLO_WIN32_PREFIX $ENV{VEXLO_WIN32_PREFIX})
endif()
if(VEXLO_WIN32_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VEXLO_WIN32_PREFIX})
  set(ENV{PKG_CONFIG_LIBDIR} "${VEXLO_WIN32_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
