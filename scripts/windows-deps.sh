#!/usr/bin/env bash
# Builds, once per machine, the Windows x64 libraries the application links, from Debian's
# sources with Debian's mingw-w64 compiler, in two parts with a recipe each:
#   scripts/windows-deps/qt.sh    Qt 6.4.2 (Core, Gui, Widgets, PrintSupport, Test, Charts; the
#                                 windows and offscreen platform plugins, the Windows style)
#   scripts/windows-deps/libs.sh  SQLite, qrcodegen, GoogleTest and the mingw runtime DLLs
# Each part lives outside the clone in a folder named after a hash of its recipe (the recipe
# file, the compiler's version, and for the libraries GoogleTest's), so fresh clones and later
# runs reuse it; a change of one recipe rebuilds only that part.
#
#   bash scripts/windows-deps.sh          builds what is missing; its last line is the prefix list
#   bash scripts/windows-deps.sh --print  prints the prefix list the recipes name, building nothing
# The prefix list is "<Qt prefix>;<libraries prefix>".
#
# NIMBRA_WINDOWS_DEPS_CACHE: the cache folder (default /var/cache/nimbra/windows-deps).
# NIMBRA_QT_MODULE_SOURCES: the folder holding qtcharts-6.4.2-src.tar.xz (default ../shared/deps).
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$(pwd)
CACHE=${NIMBRA_WINDOWS_DEPS_CACHE:-/var/cache/nimbra/windows-deps}
MODULES=${NIMBRA_QT_MODULE_SOURCES:-$SRC/../shared/deps}
JOBS=$(nproc)
TRIPLE=x86_64-w64-mingw32

compiler_version() { "$TRIPLE-g++-posix" --version | head -1; }
part_key() {  # <part>
  {
    cat "$SRC/scripts/windows-deps/$1.sh"
    compiler_version
    if [ "$1" = libs ]; then dpkg-query -W -f='${Version}' googletest; fi
  } | sha256sum | cut -c1-16
}
QT_PREFIX="$CACHE/qt-$(part_key qt)"
LIBS_PREFIX="$CACHE/libs-$(part_key libs)"
if [ "${1:-}" = "--print" ]; then
  echo "$QT_PREFIX;$LIBS_PREFIX"
  exit 0
fi

# Debian's source packages: a deb-src entry with the archive, suites and key of the machine's
# own entry.
ensure_deb_src() {
  if apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Version: '; then return; fi
  local sources=/etc/apt/sources.list.d/debian.sources
  if [ ! -f "$sources" ]; then
    echo "windows-deps: $sources not found; add a deb-src entry for the Debian archive by hand" >&2
    exit 1
  fi
  sed 's/^Types: deb$/Types: deb-src/' "$sources" >/etc/apt/sources.list.d/nimbra-deb-src.sources
  apt-get update -q
}

build_part() {  # <part> <prefix>
  local part=$1
  PREFIX=$2
  [ -f "$PREFIX/.complete" ] && return
  mkdir -p "$CACHE"
  exec 9>"$CACHE/.lock-$part"
  flock 9
  if [ -f "$PREFIX/.complete" ]; then exec 9>&-; return; fi
  ensure_deb_src
  echo "windows-deps: building $part into $PREFIX"
  [ "$part" = qt ] && echo "windows-deps: Qt takes about 20 minutes of two cores, once per machine and recipe"
  START=$SECONDS
  WORK="$CACHE/work-$part"
  rm -rf "$WORK" "$PREFIX"
  mkdir -p "$WORK" "$PREFIX/lib" "$PREFIX/include"
  cat >"$WORK/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $TRIPLE-gcc-posix)
set(CMAKE_CXX_COMPILER $TRIPLE-g++-posix)
set(CMAKE_RC_COMPILER $TRIPLE-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$TRIPLE $PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
EOF
  (
    cd "$WORK"
    # shellcheck source=/dev/null
    source "$SRC/scripts/windows-deps/$part.sh"
  )
  rm -rf "$WORK"
  { echo "built in $((SECONDS - START)) s"; compiler_version; } >"$PREFIX/.complete"
  echo "windows-deps: $part done in $((SECONDS - START)) s"
  exec 9>&-
}
step() { echo "windows-deps: $1 ($((SECONDS - START)) s)"; }

build_part libs "$LIBS_PREFIX"
build_part qt "$QT_PREFIX"
echo "$QT_PREFIX;$LIBS_PREFIX"
