#!/usr/bin/env bash
# Sanitizer build folders of the test command.
#   scripts/sanitizers.sh configure-asan DIR   configures DIR as the test tree: every target
#                                              with AddressSanitizer and UndefinedBehaviorSanitizer
#   scripts/sanitizers.sh env                  prints the runtime options the test command uses
#   scripts/sanitizers.sh tsan                 builds build-tsan and runs the store and cloud
#                                              worker concurrency tests under ThreadSanitizer
# The trees are built at -O1 with line tables only: fast enough for the test command and
# every frame still named. Any report fails the test that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
SUPP="$PWD/scripts/sanitizers"

case "${1:-}" in
  configure-asan)
    # GCC, the compiler the program ships with, so the test command also proves it builds there.
    cmake -S . -B "${2:?folder}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DNIMBRA_SANITIZE=address,undefined
    ;;
  env)
    echo "ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=0:strict_string_checks=1"
    echo "LSAN_OPTIONS=suppressions=$SUPP/lsan.supp:print_suppressions=0"
    echo "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$SUPP/ubsan.supp"
    ;;
  tsan)
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DNIMBRA_SANITIZE=thread \
      -DNIMBRA_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build build-tsan -j2 --target store_concurrency_test store_stock_rule_test cloud_workers_test nimbra-cloud-dev
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPP/tsan.supp" \
      ctest --test-dir build-tsan --output-on-failure --no-tests=error -j2 -R '^(store_concurrency_test|store_stock_rule_test|cloud_workers_test)$'
    ;;
  *)
    sed -n '2,9p' "$0" >&2
    exit 2
    ;;
esac
