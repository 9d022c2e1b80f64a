#!/usr/bin/env bash
# The main job: the companion backend with a demo session, and the desktop
# window on it. Stops the backend when the window closes.
set -euo pipefail
bin=${1:-build/bin}
port=${MCP_WEB_PORT:-8765}

"$bin/mcp-brenvar-server" serve --port "$port" --demo &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT

# Give the backend a moment; the window's loading page probes it anyway.
for _ in $(seq 50); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 $server 2>/dev/null || { echo "run-demo: the backend did not start (see its message above)" >&2; exit 1; }
  sleep 0.1
done

MCP_WEB_URL="http://127.0.0.1:$port" "$bin/mcp-brenvar-desktop"
