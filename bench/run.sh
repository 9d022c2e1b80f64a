#!/usr/bin/env bash
# Runs the benchmarks against the programs of a release build: the shell's
# start-up, then the whole product (calls, answers, client start, command
# output, memory). With --only, the product figures named there and no more.
# Usage: bench/run.sh BIN_DIR [--runs N] [--only cold,warm,answer,images,client,command,memory]
#        (make bench passes build/release/bin)
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# < 1)); then
  echo "usage: bench/run.sh BIN_DIR [--runs N] [--only FIGURES]" >&2
  exit 2
fi
for tool in node Xvfb dbus-daemon xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench: '$tool' is missing; run 'make deps' first" >&2
    exit 1
  fi
done

if [[ " $* " != *" --only "* ]]; then
  node bench/startup.mjs "$@"
  node bench/stop-during-answer.mjs "$1"
fi
exec node bench/product.mjs "$@"
