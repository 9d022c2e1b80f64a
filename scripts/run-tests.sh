#!/usr/bin/env bash
# Runs the test suites (all, or those named) and fails when any fails; every
# suite runs even after an earlier one failed, so one run shows all faults.
# Suites joined by '+' run side by side: the browser and full-stack suites
# spend most of their time waiting on pages, windows and timers, and share
# nothing (each starts its own browser, display and servers on free ports).
# Each one's output is kept in build/test-logs/ and printed when it ends.
set -uo pipefail
cd "$(dirname "$0")/.."

steps=("$@")
((${#steps[@]})) || steps=(build run-build packaging unit fuzz client browser+fullstack)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export NO_COLOR=1

run_suite() {
  case $1 in
    build) cmake --build build -j "$(nproc)" ;;
    run-build) bash scripts/check-run-build.sh ;;
    packaging) bash scripts/check-packaging.sh ;;
    unit) ctest --test-dir build --no-tests=error --output-on-failure -j "$(nproc)" ;;
    fuzz) bash scripts/run-fuzz.sh "${FUZZ_SECONDS:-10}" ;;
    client) npx vitest run --config tests/client/vitest.config.mjs ;;
    browser) npx vitest run --config tests/browser/vitest.config.mjs ;;
    fullstack) npx vitest run --config tests/fullstack/vitest.config.mjs ;;
    *) echo "unknown suite: $1 (build, run-build, packaging, unit, fuzz, client, browser, fullstack)"; false ;;
  esac
}

failed=()
passed=()
timings=()
record() {  # suite status seconds
  if (($2 == 0)); then passed+=("$1"); else failed+=("$1"); fi
  timings+=("$(printf '%-10s %4d s' "$1" "$3")")
}

logs=build/test-logs
for step in "${steps[@]}"; do
  IFS=+ read -ra group <<<"$step"
  echo
  echo "=== ${group[*]} tests"
  if ((${#group[@]} == 1)); then
    started=$SECONDS
    run_suite "$step"
    status=$?
    record "$step" $status $((SECONDS - started))
    # Nothing else can run on a tree that did not build.
    if [[ $step == build ]] && ((status != 0)); then break; fi
    continue
  fi
  mkdir -p "$logs"
  pids=()
  for suite in "${group[@]}"; do
    (
      started=$SECONDS
      run_suite "$suite" >"$logs/$suite.log" 2>&1
      status=$?
      echo "$status $((SECONDS - started))" >"$logs/$suite.result"
    ) &
    pids+=($!)
  done
  for i in "${!group[@]}"; do
    suite=${group[$i]}
    wait "${pids[$i]}"
    echo
    echo "=== ${suite} tests (output of the side-by-side run)"
    cat "$logs/$suite.log"
    read -r status seconds <"$logs/$suite.result"
    record "$suite" "$status" "$seconds"
  done
done

echo
echo "time per suite (side-by-side suites overlap):"
printf '  %s\n' "${timings[@]}"
echo "  total      $(printf '%4d' $SECONDS) s"

echo
echo "suites passed: ${passed[*]:-none}"
echo "suites failed: ${failed[*]:-none}"
echo "suites: ${#passed[@]} passed, ${#failed[@]} failed"
((${#failed[@]} == 0))
