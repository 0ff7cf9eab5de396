#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache reuse objects across build folders and fresh clones of the tree.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
bash scripts/setup.sh
BUILD_DIR=${NIMBRA_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR"
if [ -f scripts/cross-windows.sh ]; then
  bash scripts/cross-windows.sh
fi
# The wine tests run the cross build above; here a missing wine or cross build is a failure.
export NIMBRA_WINE_TESTS=required
ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j2
