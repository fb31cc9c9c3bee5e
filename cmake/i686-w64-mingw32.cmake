# Cross build for 32-bit Windows with mingw-w64 (Debian's g++-mingw-w64-i686).
#
# The posix thread model is the one with std::thread and std::mutex. The C
# and C++ runtimes and winpthread are linked in statically, so the DLLs and
# the command import only system DLLs and each other. SSE2 code generation:
# the x87 default makes the encoders about twice as slow.
#
# KESTRIN_WINDOWS_PREFIX (cache or environment) names the cross-built
# dependency prefix (libdvdread, FFmpeg and its encoders, GoogleTest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_DLLTOOL i686-w64-mingw32-dlltool)

if(NOT KESTRIN_WINDOWS_PREFIX)
  set(KESTRIN_WINDOWS_PREFIX "$ENV{KESTRIN_WINDOWS_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRIN_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${KESTRIN_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# pkg-config sees the dependency prefix only, with the static libraries'
# own dependencies.
set(ENV{PKG_CONFIG_LIBDIR} "${KESTRIN_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# Test programs run under Wine; their tests are listed when ctest runs, not
# at build time.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
