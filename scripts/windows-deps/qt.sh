# Qt 6.4.2 for Windows x64: qtbase from Debian's source package, Qt Charts from the copy
# beside the clone (the archive serves only its .dsc here). Lean: no OpenGL, D-Bus, SQL,
# network, XML module, ICU or JPEG; sized for size. Debian's +dfsg sources lack wintab, hence
# no tablet events. Sourced by scripts/windows-deps.sh with PREFIX, WORK, MODULES, TRIPLE,
# JOBS and the toolchain file $WORK/toolchain.cmake set; its text is part of the cache key.
QT_BASE_VERSION=6.4.2+dfsg-10
QTCHARTS_TAR=qtcharts-6.4.2-src.tar.xz
QTCHARTS_SHA256=67091f621526a75541868db09fc213201614e9eb55b3563e57cdc609259be0d5

apt-get source -q --only-source "qt6-base=$QT_BASE_VERSION" >apt-source.log 2>&1 || {
  cat apt-source.log >&2
  exit 1
}
echo "$QTCHARTS_SHA256  $MODULES/$QTCHARTS_TAR" | sha256sum -c --quiet -
tar -xf "$MODULES/$QTCHARTS_TAR"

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
