#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for
# SECONDS (default 10): `make test` runs them briefly, `make fuzz` for longer.
# New inputs they find go to build/fuzz/corpus, the committed seeds in
# tests/fuzz/corpus are only read; a failing input is kept in
# build/fuzz/artifacts and fails the run.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
build=build/fuzz
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B $build -DBRENVAR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
cmake --build $build -j "$(nproc)" --target fuzz_targets || exit 1

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p $build/artifacts
passed=0
failed=0
for seeds in tests/fuzz/corpus/*/; do
  target=$(basename "$seeds")
  mkdir -p "$build/corpus/$target"
  echo "--- $target (${seconds}s)"
  if "$build/bin/$target" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
      -print_final_stats=0 -artifact_prefix="$build/artifacts/$target-" \
      "$build/corpus/$target" "$seeds" 2>"$build/$target.log"; then
    tail -1 "$build/$target.log"
    passed=$((passed + 1))
  else
    tail -40 "$build/$target.log"
    echo "$target FAILED: the input is in $build/artifacts; rerun with $build/bin/$target FILE"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0 && passed > 0))
