#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan),
# and the store and cloud worker concurrency tests under ThreadSanitizer (build-tsan).
# Clang at -O1 with line tables only: the instrumented trees build fast enough for the
# test command and still name every frame. Any report fails the test that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
SUPP="$PWD/scripts/sanitizers"
what=${1:-all}

configure() {  # <folder> <sanitizers>
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DNIMBRA_SANITIZE="$2" \
    -DNIMBRA_BUILD_BENCHMARKS=OFF >/dev/null
}

if [ "$what" = all ] || [ "$what" = asan ]; then
  configure build-asan address,undefined
  cmake --build build-asan -j2
  ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=0:strict_string_checks=1" \
  LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$SUPP/ubsan.supp" \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j2
fi

if [ "$what" = all ] || [ "$what" = tsan ]; then
  configure build-tsan thread
  cmake --build build-tsan -j2 --target store_concurrency_test cloud_workers_test nimbra-cloud-dev
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPP/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure --no-tests=error -j2 -R '^(store_concurrency_test|cloud_workers_test)$'
fi
