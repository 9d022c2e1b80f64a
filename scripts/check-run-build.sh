#!/usr/bin/env bash
# Checks that `make run` builds for users: only the two programs (and the
# asset packer the shell needs), optimised, with no sanitizer and no test
# binary. First from the commands the build would run (a scratch folder, no
# compiling), then by building build/run for real: the unity build can break
# where the test build compiles each file alone.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "check-run-build: $*" >&2; exit 1; }

# `make run` must go through the user build, not the test build.
recipe=$(make -n run 2>/dev/null) || fail "'make -n run' failed"
grep -q 'scripts/build-programs.sh' <<<"$recipe" || fail "make run does not build with scripts/build-programs.sh"
grep -q 'cmake --build build ' <<<"$recipe" && fail "make run builds the test tree"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
commands=$(bash scripts/build-programs.sh "$scratch/build" --dry-run 2>&1) ||
  fail "the dry run of the user build failed:"$'\n'"$commands"

cache=$scratch/build/CMakeCache.txt
grep -q '^BRENVAR_SANITIZE:BOOL=OFF' "$cache" || fail "the user build has sanitizers on"
grep -q '^BRENVAR_BUILD_TESTS:BOOL=OFF' "$cache" || fail "the user build configures tests"
grep -q '^CMAKE_BUILD_TYPE:STRING=Release' "$cache" || fail "the user build is not optimised"

compiles=$(grep -E '(c\+\+|g\+\+|clang\+\+).* -c ' <<<"$commands" || true)
[[ -n $compiles ]] || fail "the dry run shows no compile command"
grep -q -- '-fsanitize' <<<"$commands" && fail "a command of the user build uses a sanitizer:"$'\n'"$(grep -m1 -- -fsanitize <<<"$commands")"
grep -Eq -- ' -O[23s] ' <<<"$compiles" || fail "the user build compiles without optimisation"
grep -Eiq 'gtest|gmock|unittest' <<<"$commands" && fail "the user build compiles or links a test binary"

# Every executable it links, by name.
linked=$(grep -oE ' -o [^ ]+' <<<"$commands" | awk '{print $2}' | grep -vE '\.(o|a|cpp|cxx)$' |
  xargs -rn1 basename | sort -u | tr '\n' ' ')
[[ $linked == "brenvar_embed_assets mcp-brenvar-desktop mcp-brenvar-server " ]] ||
  fail "the user build links more or less than the two programs: $linked"

log=build/run-build.log
mkdir -p build
if ! bash scripts/build-programs.sh build/run >"$log" 2>&1; then
  tail -30 "$log" >&2
  fail "the user build does not compile (whole output in $log)"
fi
built=$(ls build/run/bin | sort | tr '\n' ' ')
[[ $built == "mcp-brenvar-desktop mcp-brenvar-server " ]] || fail "build/run/bin holds more or less than the two programs: $built"
for program in build/run/bin/*; do
  nm -D "$program" | grep -q '__asan_init\|__ubsan_' && fail "$program is built with a sanitizer"
done

echo "check-run-build: make run builds only the two programs, optimised, without sanitizers or tests"
