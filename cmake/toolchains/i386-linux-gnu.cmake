# 32-bit x86 Linux on a Debian amd64 machine: the machine's gcc/g++ with -m32 (g++-multilib) against the
# :i386 multiarch -dev packages (scripts/setup-cross.sh i386).
#   cmake -S . -B build-i386 -G Ninja --toolchain cmake/toolchains/i386-linux-gnu.cmake
# Doubles are computed in SSE2 registers, not in the x87's 80-bit ones: with excess precision a value
# such as 1.018 * 1000.0 is not exactly the 1018 that the same expression gives everywhere else. SSE2
# is on every x86 processor of this century.
# Extra flags go through the CFLAGS/CXXFLAGS environment: a CMAKE_CXX_FLAGS on the command line would
# replace these, and -m32 with them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(_vexlo_m32 "-m32 -msse2 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${_vexlo_m32}")
set(CMAKE_CXX_FLAGS_INIT "${_vexlo_m32}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_LIBRARY_PATH /usr/lib/i386-linux-gnu)
# pkg-config reads only the i386 .pc files; otherwise it answers with the amd64 ones.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
