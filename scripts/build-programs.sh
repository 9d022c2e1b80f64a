#!/usr/bin/env bash
# Builds what `make run` needs and nothing else: the two programs, optimised,
# without sanitizers, tests or benchmarks, in a build folder of their own.
# Usage: scripts/build-programs.sh BUILD_DIR [--dry-run]
#   --dry-run configures the folder and prints the build's commands instead of
#   running them (scripts/check-run-build.sh reads them).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:?usage: scripts/build-programs.sh BUILD_DIR [--dry-run]}
dry_run=${2:-}

# Ninja starts every library's sources at once where make would wait for
# each library in turn; -O2 compiles Beast's templates much faster than -O3
# for no difference a user could notice.
generator=()
if [[ ! -f $dir/CMakeCache.txt ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S . -B "$dir" "${generator[@]}" -Wno-dev \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DBRENVAR_SANITIZE=OFF \
  -DBRENVAR_BUILD_TESTS=OFF \
  -DBRENVAR_BUILD_BENCH=OFF \
  -DBRENVAR_FAST_BUILD=ON >/dev/null

targets=(--target mcp-brenvar-server mcp-brenvar-desktop)
if [[ $dry_run == --dry-run ]]; then
  if [[ -f $dir/build.ninja ]]; then verbose=(-v); else verbose=(); fi
  cmake --build "$dir" "${targets[@]}" -- -n "${verbose[@]}"
else
  cmake --build "$dir" "${targets[@]}" -j "$(nproc)"
fi
