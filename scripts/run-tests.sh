#!/usr/bin/env bash
# Runs the test suites (all, or those named) and fails when any fails; every
# suite runs even after an earlier one failed, so one run shows all faults.
set -uo pipefail
cd "$(dirname "$0")/.."

suites=("$@")
((${#suites[@]})) || suites=(build run-build packaging unit fuzz client browser fullstack)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export NO_COLOR=1

failed=()
passed=()
timings=()
for suite in "${suites[@]}"; do
  echo
  echo "=== ${suite} tests"
  started=$SECONDS
  case $suite in
    build) cmake --build build -j "$(nproc)" ;;
    run-build) bash scripts/check-run-build.sh ;;
    packaging) bash scripts/check-packaging.sh ;;
    unit) ctest --test-dir build --no-tests=error --output-on-failure -j "$(nproc)" ;;
    fuzz) bash scripts/run-fuzz.sh "${FUZZ_SECONDS:-10}" ;;
    client) npx vitest run --config tests/client/vitest.config.mjs ;;
    browser) npx vitest run --config tests/browser/vitest.config.mjs ;;
    fullstack) npx vitest run --config tests/fullstack/vitest.config.mjs ;;
    *) echo "unknown suite: $suite (build, run-build, packaging, unit, fuzz, client, browser, fullstack)"; false ;;
  esac
  status=$?
  if ((status == 0)); then passed+=("$suite"); else failed+=("$suite"); fi
  # Nothing else can run on a tree that did not build.
  if [[ $suite == build ]] && ((status != 0)); then break; fi
  timings+=("$(printf '%-10s %4d s' "$suite" $((SECONDS - started)))")
done

echo
echo "time per suite:"
printf '  %s\n' "${timings[@]}"

echo
echo "suites passed: ${passed[*]:-none}"
echo "suites failed: ${failed[*]:-none}"
echo "suites: ${#passed[@]} passed, ${#failed[@]} failed"
((${#failed[@]} == 0))
