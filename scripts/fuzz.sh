#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with Clang in their own folder, against only the
# libraries they need, and runs each for a bounded time from its seed corpus
# (fuzz/corpus/<target>). New inputs stay in the build folder; a crash fails the run and
# leaves its input in $BUILD_DIR/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
BUILD_DIR=${NIMBRA_FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${NIMBRA_FUZZ_SECONDS:-20}
JOBS=${NIMBRA_FUZZ_JOBS:-2}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DNIMBRA_BUILD_FUZZERS=ON -DNIMBRA_SANITIZE=address,undefined \
  -DNIMBRA_BUILD_TESTS=OFF -DNIMBRA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target fuzzers -j2

mkdir -p "$BUILD_DIR/findings" "$BUILD_DIR/logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local target=$1 work="$BUILD_DIR/corpus/$1"
  mkdir -p "$work"
  if "$BUILD_DIR/fuzz/$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$BUILD_DIR/findings/$target-" "$work" "fuzz/corpus/$target" \
       >"$BUILD_DIR/logs/$target.log" 2>&1; then
    local runs secs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$BUILD_DIR/logs/$target.log")
    secs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$BUILD_DIR/logs/$target.log")
    echo "fuzz: $target: ${runs:-?} runs, ${secs:-?} exec/s, no crash"
  else
    echo "fuzz: $target FAILED; log $BUILD_DIR/logs/$target.log" >&2
    tail -40 "$BUILD_DIR/logs/$target.log" >&2
    return 1
  fi
}

targets=$(cd fuzz/corpus && ls)
status=0
pids=()
for t in $targets; do
  run_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$JOBS" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
