#!/usr/bin/env bash
# The main job: the companion backend with a demo session, and the desktop
# window on it once the backend listens. Stops the backend when the window
# closes; the window's exit status is ours.
set -euo pipefail
bin=${1:-build/run/bin}
port=${MCP_WEB_PORT:-8765}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

if listening; then
  echo "run-demo: port $port is already taken by another program (an earlier 'make run' or an agent's server?)." >&2
  echo "run-demo: close it, or choose another port: MCP_WEB_PORT=$((port + 1)) make run" >&2
  exit 1
fi

"$bin/mcp-brenvar-server" serve --port "$port" --demo &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true' EXIT

# The window starts only on a backend that really listens: a server that
# could not bind has exited, with its reason above.
for _ in $(seq 100); do
  if ! kill -0 $server 2>/dev/null; then
    echo "run-demo: the backend did not start (see its message above)" >&2
    exit 1
  fi
  listening && break
  sleep 0.1
done
listening || { echo "run-demo: the backend did not listen on port $port within 10 s" >&2; exit 1; }

MCP_WEB_URL="http://127.0.0.1:$port" "$bin/mcp-brenvar-desktop"
