#!/usr/bin/env bash
# Cross-builds the Windows launcher (nimbra-launcher.exe) with mingw-w64 in its own
# build folder; fails on any compile or link error.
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

cmake -S "$SRC" -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DNIMBRA_LAUNCHER_ONLY=ON \
  -DNIMBRA_BUILD_TESTS=OFF -DNIMBRA_BUILD_BENCHMARKS=OFF \
  -Dnlohmann_json_DIR="$DEPS/share/cmake/nlohmann_json"
cmake --build "$BUILD_DIR" --target nimbra-launcher nimbra-launcher-smoke nimbra-app-standin nimbra_windows_stack_check -j2
echo "Windows launcher: $BUILD_DIR/launcher/nimbra-launcher.exe"
