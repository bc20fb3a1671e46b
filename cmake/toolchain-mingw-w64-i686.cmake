# Windows x86 (32-bit) with Debian's mingw-w64 (g++-mingw-w64-i686-win32:
# the win32 thread model, which needs no winpthread DLL), for python.org's
# 32-bit Python 2.7. Programs built here run under Debian's 32-bit wine,
# which scripts/wine32_root.sh unpacks into MARLSTONE_WINE32_ROOT (never
# installed on the machine): ctest runs the Windows tests through its
# loader.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_DLLTOOL i686-w64-mingw32-dlltool)
set(CMAKE_OBJDUMP i686-w64-mingw32-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The wrapper that scripts/wine32_root.sh writes around the root's loader.
if(MARLSTONE_WINE32_ROOT)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MARLSTONE_WINE32_ROOT}/bin/wine)
endif()
