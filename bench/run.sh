#!/usr/bin/env bash
# Runs the shell's start-up benchmark against the programs of a release build.
# Usage: bench/run.sh BIN_DIR [--runs N]     (make bench passes build/release/bin)
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# < 1)); then
  echo "usage: bench/run.sh BIN_DIR [--runs N]" >&2
  exit 2
fi
for tool in node Xvfb dbus-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench: '$tool' is missing; run 'make deps' first" >&2
    exit 1
  fi
done

exec node bench/startup.mjs "$@"
