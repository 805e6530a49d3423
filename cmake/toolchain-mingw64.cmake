# Cross-building for Windows x86-64 with Debian's mingw-w64 (POSIX thread model), statically linked.
# The libraries come from the prefix of scripts/build-windows-deps: pass it as
# -DKESTRUM_WIN_DEPS_PREFIX=<prefix> (or in the environment variable of the same name).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KESTRUM_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KESTRUM_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRUM_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRUM_MINGW_HOST}-windres)

if(NOT KESTRUM_WIN_DEPS_PREFIX AND DEFINED ENV{KESTRUM_WIN_DEPS_PREFIX})
  set(KESTRUM_WIN_DEPS_PREFIX $ENV{KESTRUM_WIN_DEPS_PREFIX})
endif()
# Seen by try_compile projects too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRUM_WIN_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTRUM_MINGW_HOST})
if(KESTRUM_WIN_DEPS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${KESTRUM_WIN_DEPS_PREFIX})
  set(ENV{PKG_CONFIG_LIBDIR} ${KESTRUM_WIN_DEPS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable each: the compiler's and the thread library's runtimes linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
