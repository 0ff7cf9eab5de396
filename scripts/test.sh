#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, in stages:
#   build      the test tree (build-asan): the whole tree, tests and benchmarks, every
#              target with AddressSanitizer and UndefinedBehaviorSanitizer
#   windows    the Windows package cross-built with mingw-w64 (the Windows Qt and libraries
#              come from a cache outside the clone, built once per machine and recipe)
#   suite      the whole suite, once, under the sanitizers; the wine tests in it install and
#              run the Windows package
#   wine       the Windows test programs under wine
#   cups       a real CUPS queue (cups-pdf) and the printing tests against it
#   tsan       the store and cloud worker concurrency tests under ThreadSanitizer
#   fuzz       the libFuzzer targets, each for a bounded time
# Each stage's time goes to $BUILD_DIR/stage-times.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache reuse objects across build folders and fresh clones of the tree.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
bash scripts/setup.sh
BUILD_DIR=${NIMBRA_BUILD_DIR:-build-asan}
mkdir -p "$BUILD_DIR"
TIMES="$BUILD_DIR/stage-times.txt"
: >"$TIMES"
stage() {  # <name> <command...>
  local name=$1 start=$SECONDS
  shift
  echo "== stage $name"
  "$@"
  echo "$name $((SECONDS - start)) s" | tee -a "$TIMES"
}

# The runtime options of the sanitizers, for every test process and what it starts.
while IFS= read -r option; do export "$option"; done < <(bash scripts/sanitizers.sh env)

build_stage() {
  bash scripts/sanitizers.sh configure-asan "$BUILD_DIR"
  cmake --build "$BUILD_DIR"
}

suite_stage() {
  # The wine tests run the cross build; here a missing wine or cross build is a failure.
  NIMBRA_WINE_TESTS=required ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j2
}

windows_stage() {
  if [ -f scripts/cross-windows.sh ]; then
    bash scripts/cross-windows.sh
  fi
}

wine_stage() {
  bash scripts/windows-tests.sh "$BUILD_DIR"
}

cups_stage() {
  local vars status=0
  vars=$(bash scripts/cups-queue.sh | tail -1)
  env $vars ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -R '^(qt_print_test|printers_page_test)$' \
    || status=1
  lpadmin -x NimbraPDF || true
  lpadmin -x NimbraParada || true
  # A scheduler started for the tests goes again: later stages see the machine as it was.
  local pid
  pid=$(printf '%s\n' $vars | sed -n 's/^NIMBRA_CUPSD_PID=//p')
  if [ -n "$pid" ]; then kill "$pid" || true; fi
  return $status
}

stage build build_stage
stage windows windows_stage
stage suite suite_stage
stage wine wine_stage
stage cups cups_stage
stage tsan bash scripts/sanitizers.sh tsan
stage fuzz bash scripts/fuzz.sh
cat "$TIMES"
