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

# The application's Windows libraries (scripts/windows-deps.sh, a list of prefixes): searched
# like the mingw-w64 tree; Qt's host tools (moc, rcc, uic) come from Debian's own Qt of the
# same version.
if(NIMBRA_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${NIMBRA_WINDOWS_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${NIMBRA_WINDOWS_DEPS})
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
  # pkg-config answers for the Windows prefixes only, whoever reruns the configure step.
  set(_nimbra_pkg_dirs "")
  foreach(_prefix IN LISTS NIMBRA_WINDOWS_DEPS)
    list(APPEND _nimbra_pkg_dirs "${_prefix}/lib/pkgconfig")
  endforeach()
  string(REPLACE ";" ":" _nimbra_pkg_dirs "${_nimbra_pkg_dirs}")
  set(ENV{PKG_CONFIG_LIBDIR} "${_nimbra_pkg_dirs}")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NIMBRA_WINDOWS_DEPS)
