# SQLite (with Debian's options: FTS5 for the product search, large parameter lists),
# qrcodegen and GoogleTest for Windows x64, as static libraries, and the mingw runtime DLLs.
# Sourced by scripts/windows-deps.sh with PREFIX, WORK, TRIPLE, JOBS and the toolchain file
# $WORK/toolchain.cmake set; its text is part of the cache key.
SQLITE_VERSION=3.40.1-2+deb12u2
QRCODEGEN_VERSION=1.8.0-1.1

apt-get source -q --only-source "sqlite3=$SQLITE_VERSION" >apt-source.log 2>&1 || {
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
mkdir -p "$PREFIX/lib/pkgconfig" "$PREFIX/include/qrcodegen" "$PREFIX/runtime"

# The amalgamation is generated on the host (tclsh), then compiled for Windows.
step "SQLite"
(
  cd sqlite3-3.40.1
  mkdir -p host && cd host
  ../configure --disable-tcl >configure.log 2>&1
  make sqlite3.c >make.log 2>&1
  $TRIPLE-gcc-posix -O2 -c sqlite3.c -o sqlite3.o -DSQLITE_THREADSAFE=1 -DSQLITE_SECURE_DELETE \
    -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS5 \
    -DSQLITE_ENABLE_RTREE=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ENABLE_JSON1 \
    -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25 \
    -DSQLITE_MAX_VARIABLE_NUMBER=250000 -DSQLITE_OMIT_LOAD_EXTENSION
  $TRIPLE-ar rcs "$PREFIX/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h sqlite3ext.h "$PREFIX/include/"
)

step "qrcodegen"
(
  cd qr-code-generator-1.8.0/cpp
  $TRIPLE-g++-posix -std=c++17 -Os -c qrcodegen.cpp -o qrcodegen.o
  $TRIPLE-ar rcs "$PREFIX/lib/libqrcodegencpp.a" qrcodegen.o
  cp qrcodegen.hpp "$PREFIX/include/qrcodegen/"
  cat >"$PREFIX/lib/pkgconfig/qrcodegencpp.pc" <<PC
prefix=$PREFIX
Name: qrcodegencpp
Description: QR Code generator library (C++)
Version: 1.8.0
Libs: -L\${prefix}/lib -lqrcodegencpp
Cflags: -I\${prefix}/include/qrcodegen
PC
)

# From the sources Debian's googletest package installs.
step "GoogleTest"
cmake -S /usr/src/googletest -B gtest-build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WORK/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -Dgtest_force_shared_crt=ON >gtest.log 2>&1
cmake --build gtest-build --parallel "$JOBS" >>gtest.log 2>&1
cmake --install gtest-build >>gtest.log

# The mingw runtime the Qt DLLs and the application load beside them.
GCC_LIB=$(dirname "$($TRIPLE-g++-posix -print-libgcc-file-name)")
cp "$GCC_LIB/libstdc++-6.dll" "$GCC_LIB/libgcc_s_seh-1.dll" "/usr/$TRIPLE/lib/libwinpthread-1.dll" "$PREFIX/runtime/"
