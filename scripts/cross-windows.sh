#!/usr/bin/env bash
# Cross-builds the Windows launcher with mingw-w64 in its own build folder; fails on any
# compile or link error. Without NIMBRA_LAUNCHER_APP_FILE (the Windows application to carry,
# built with MSYS2) it builds the test launcher and the Windows test programs that the wine
# tests run; with it, also the product launcher build-windows/launcher/nimbra-launcher.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$(pwd)
BUILD_DIR=${NIMBRA_WINDOWS_BUILD_DIR:-build-windows}
mkdir -p "$BUILD_DIR"
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)

# nlohmann/json is header-only: the host's copy serves the cross build through a small
# prefix of its own, so that no other host header reaches the Windows compiler.
DEPS="$BUILD_DIR/host-headers"
mkdir -p "$DEPS/include" "$DEPS/share/cmake"
ln -sfn /usr/include/nlohmann "$DEPS/include/nlohmann"
ln -sfn /usr/share/cmake/nlohmann_json "$DEPS/share/cmake/nlohmann_json"

# The test launcher talks to the loopback stand-in, so this configuration is not one that
# ships: a product launcher is configured with the Release settings (scripts/release.sh).
EXTRA=()
TARGETS=(nimbra-launcher-test nimbra-windows-test-app nimbra-dpapi-check nimbra-seams-check nimbra_windows_stack_check
         nimbra_windows_printing_check)
if [ -n "${NIMBRA_LAUNCHER_APP_FILE:-}" ]; then
  EXTRA+=(-DNIMBRA_LAUNCHER_APP_FILE="$NIMBRA_LAUNCHER_APP_FILE")
  TARGETS+=(nimbra-launcher)
fi
cmake -S "$SRC" -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DNIMBRA_ALLOW_DEV_SERVICE=ON \
  -DNIMBRA_LAUNCHER_ONLY=ON \
  -DNIMBRA_BUILD_TESTS=OFF -DNIMBRA_BUILD_BENCHMARKS=OFF \
  -Dnlohmann_json_DIR="$DEPS/share/cmake/nlohmann_json" "${EXTRA[@]}"
cmake --build "$BUILD_DIR" --target "${TARGETS[@]}" -j2
echo "Windows test launcher: $BUILD_DIR/test-launcher/nimbra-launcher.exe"
if [ -n "${NIMBRA_LAUNCHER_APP_FILE:-}" ]; then
  echo "Windows launcher: $BUILD_DIR/launcher/nimbra-launcher.exe"
fi
