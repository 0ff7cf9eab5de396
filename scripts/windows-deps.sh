#!/usr/bin/env bash
# Builds, once per machine, the Windows x64 libraries the application links: Qt 6.4.2 (Core,
# Gui, Widgets, PrintSupport, Test, Charts; the windows and offscreen platform plugins and the
# Windows style), SQLite, qrcodegen and GoogleTest, all from Debian's sources with Debian's
# mingw-w64 compiler (Qt Charts from the copy beside the clone, which the archive does not
# serve here). The prefix lives outside the clone, in a folder named after a hash of this
# recipe, so fresh clones and later runs reuse it; only a change of the recipe rebuilds it.
#
#   bash scripts/windows-deps.sh          builds when missing; prints the prefix on its last line
#   bash scripts/windows-deps.sh --print  prints the prefix the recipe names, building nothing
#
# NIMBRA_WINDOWS_DEPS_CACHE: the cache folder (default /var/cache/nimbra/windows-deps).
# NIMBRA_QT_MODULE_SOURCES: the folder holding qtcharts-6.4.2-src.tar.xz (default ../shared/deps).
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$(pwd)
CACHE=${NIMBRA_WINDOWS_DEPS_CACHE:-/var/cache/nimbra/windows-deps}
MODULES=${NIMBRA_QT_MODULE_SOURCES:-$SRC/../shared/deps}
JOBS=$(nproc)

# The recipe: source versions, the tarball's digest, the compiler, and this file's own text.
QT_BASE_VERSION=6.4.2+dfsg-10
SQLITE_VERSION=3.40.1-2+deb12u2
QRCODEGEN_VERSION=1.8.0-1.1
QTCHARTS_TAR=qtcharts-6.4.2-src.tar.xz
QTCHARTS_SHA256=67091f621526a75541868db09fc213201614e9eb55b3563e57cdc609259be0d5
TRIPLE=x86_64-w64-mingw32

compiler_version() { "$TRIPLE-g++-posix" --version | head -1; }
gtest_version() { dpkg-query -W -f='${Version}' googletest; }
recipe_key() {
  { cat "$SRC/scripts/windows-deps.sh"; compiler_version; gtest_version; } | sha256sum | cut -c1-16
}
KEY=$(recipe_key)
PREFIX="$CACHE/$KEY"
if [ "${1:-}" = "--print" ]; then
  echo "$PREFIX"
  exit 0
fi
if [ -f "$PREFIX/.complete" ]; then
  echo "windows-deps: cached prefix $PREFIX"
  echo "$PREFIX"
  exit 0
fi

mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"
flock 9
if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

echo "windows-deps: building the Windows dependency prefix $PREFIX"
echo "windows-deps: this takes about 30 minutes of two cores, once per machine and recipe"
START=$SECONDS
WORK="$CACHE/work-$KEY"
rm -rf "$CACHE"/work-* "$PREFIX"
mkdir -p "$WORK" "$PREFIX/lib" "$PREFIX/include"

# Debian's source packages: a deb-src entry with the archive, suites and key of the
# machine's own entry.
ensure_deb_src() {
  if apt-cache showsrc qt6-base 2>/dev/null | grep -qx "Version: $QT_BASE_VERSION"; then
    return
  fi
  local sources=/etc/apt/sources.list.d/debian.sources
  if [ ! -f "$sources" ]; then
    echo "windows-deps: $sources not found; add a deb-src entry for the Debian archive by hand" >&2
    exit 1
  fi
  sed 's/^Types: deb$/Types: deb-src/' "$sources" >/etc/apt/sources.list.d/nimbra-deb-src.sources
  apt-get update -q
}
ensure_deb_src

cd "$WORK"
apt-get source -q --only-source "qt6-base=$QT_BASE_VERSION" "sqlite3=$SQLITE_VERSION" >apt-source.log 2>&1 || {
  cat apt-source.log >&2
  exit 1
}
# The archive serves qrcodegen's upstream tarball but not its Debian packaging (no patch of
# ours needs it): the tarball is checked against the source index's digest and unpacked.
apt-get source -q --download-only --only-source "qr-code-generator=$QRCODEGEN_VERSION" >>apt-source.log 2>&1 || true
QR_TAR=qr-code-generator_1.8.0.orig.tar.gz
QR_SHA256=$(apt-cache showsrc qr-code-generator | awk -v f="$QR_TAR" '$3 == f && length($1) == 64 {print $1; exit}')
echo "$QR_SHA256  $QR_TAR" | sha256sum -c --quiet -
mkdir -p qr-code-generator-1.8.0
tar -xzf "$QR_TAR" -C qr-code-generator-1.8.0 --strip-components=1
echo "$QTCHARTS_SHA256  $MODULES/$QTCHARTS_TAR" | sha256sum -c --quiet -
tar -xf "$MODULES/$QTCHARTS_TAR"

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

step() { echo "windows-deps: $1 ($((SECONDS - START)) s)"; }

# SQLite: the amalgamation is generated on the host (tclsh), then compiled for Windows.
step "SQLite"
(
  cd sqlite3-3.40.1
  mkdir -p host && cd host
  ../configure --disable-tcl >configure.log 2>&1
  make sqlite3.c >make.log 2>&1
  $TRIPLE-gcc-posix -Os -c sqlite3.c -o sqlite3.o -DSQLITE_THREADSAFE=1 -DSQLITE_DEFAULT_FOREIGN_KEYS=0 \
    -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_ENABLE_DBSTAT_VTAB \
    -DSQLITE_SECURE_DELETE -DSQLITE_OMIT_LOAD_EXTENSION
  $TRIPLE-ar rcs "$PREFIX/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h sqlite3ext.h "$PREFIX/include/"
)

step "qrcodegen"
(
  cd qr-code-generator-1.8.0/cpp
  $TRIPLE-g++-posix -std=c++17 -Os -c qrcodegen.cpp -o qrcodegen.o
  $TRIPLE-ar rcs "$PREFIX/lib/libqrcodegencpp.a" qrcodegen.o
  mkdir -p "$PREFIX/include/qrcodegen" "$PREFIX/lib/pkgconfig"
  cp qrcodegen.hpp "$PREFIX/include/qrcodegen/"
  cat >"$PREFIX/lib/pkgconfig/qrcodegencpp.pc" <<EOF
prefix=$PREFIX
Name: qrcodegencpp
Description: QR Code generator library (C++)
Version: 1.8.0
Libs: -L\${prefix}/lib -lqrcodegencpp
Cflags: -I\${prefix}/include/qrcodegen
EOF
)

# GoogleTest from the sources Debian's googletest package installs.
step "GoogleTest"
cmake -S /usr/src/googletest -B gtest-build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WORK/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -Dgtest_force_shared_crt=ON >gtest.log 2>&1
cmake --build gtest-build --parallel "$JOBS" >>gtest.log 2>&1
cmake --install gtest-build >>gtest.log

# Qt base: lean (no OpenGL, D-Bus, SQL, network, XML module, ICU), sized for size.
# Debian's +dfsg sources lack wintab, hence no tablet events.
step "Qt base"
mkdir -p qtbase-build
(
  cd qtbase-build
  ../qt6-base-6.4.2+dfsg/configure -prefix "$PREFIX" \
    -xplatform win32-g++ -device-option CROSS_COMPILE=$TRIPLE- -qt-host-path /usr \
    -release -optimize-size -shared -nomake examples -nomake tests \
    -no-opengl -no-dbus -no-icu -no-pkg-config -no-zstd -no-libjpeg \
    -no-feature-sql -no-feature-network -no-feature-xml -no-feature-vulkan -no-feature-concurrent \
    -no-feature-tabletevent \
    -qt-zlib -qt-libpng -qt-freetype -qt-harfbuzz -qt-pcre -qt-doubleconversion \
    -- -DCMAKE_TOOLCHAIN_FILE="$WORK/toolchain.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >configure.log 2>&1 || {
    tail -60 configure.log >&2
    exit 1
  }
  cmake --build . --parallel "$JOBS" >build.log 2>&1 || {
    tail -60 build.log >&2
    exit 1
  }
  cmake --install . >install.log
)

step "Qt Charts"
mkdir -p qtcharts-build
(
  cd qtcharts-build
  "$PREFIX/bin/qt-configure-module" ../qtcharts-6.4.2 >configure.log 2>&1 || {
    tail -60 configure.log >&2
    exit 1
  }
  cmake --build . --parallel "$JOBS" >build.log 2>&1 || {
    tail -60 build.log >&2
    exit 1
  }
  cmake --install . >install.log
)

# The mingw runtime the Qt DLLs and the application need beside them.
GCC_LIB=$(dirname "$($TRIPLE-g++-posix -print-libgcc-file-name)")
mkdir -p "$PREFIX/runtime"
cp "$GCC_LIB/libstdc++-6.dll" "$GCC_LIB/libgcc_s_seh-1.dll" "/usr/$TRIPLE/lib/libwinpthread-1.dll" "$PREFIX/runtime/"

cd "$CACHE"
rm -rf "$WORK"
{ echo "key $KEY"; echo "built in $((SECONDS - START)) s"; compiler_version; } >"$PREFIX/.complete"
step "done"
echo "$PREFIX"
