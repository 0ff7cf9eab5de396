# Cross build for Windows x64 with Debian's mingw-w64 (POSIX threads flavour).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NIMBRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NIMBRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NIMBRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NIMBRA_MINGW_TRIPLE}-windres)
set(CMAKE_STRIP ${NIMBRA_MINGW_TRIPLE}-strip CACHE FILEPATH "")

# Libraries and headers for the target come from the mingw-w64 tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${NIMBRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static zlib, so the launcher needs no DLL beyond the system's own.
set(ZLIB_USE_STATIC_LIBS ON)
