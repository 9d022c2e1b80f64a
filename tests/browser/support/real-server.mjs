// The real `mcp-brenvar-server` in a temporary data folder on a free port,
// with a line writer for its MCP standard input.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { backendAddress, runtimeFolder } from '../../fullstack/support/backend-access.mjs';
import { freePort } from '../../support/free-port.mjs';
import { sanitizerOptions, watchProcess } from '../../support/process-watch.mjs';

const binDir = process.env.BRENVAR_BIN_DIR || join(import.meta.dirname, '../../../build/bin');


/**
 * args: the server's mode and options before --port, e.g. ['mcp'] or ['serve', '--demo'].
 * options.env: more environment, over the test's own (MCP_BRENVAR_DESKTOP, ...).
 * Returns { url, log(), send(message), initialize(), callTool(id, args), stop() }.
 */
export async function startRealServer(args, { env = {} } = {}) {
  const port = await freePort();
  const dataDir = mkdtempSync(join(tmpdir(), 'brenvar-sessions-'));
  const runtimeDir = runtimeFolder();
  const server = spawn(join(binDir, 'mcp-brenvar-server'), [...args, '--port', String(port), '--data-dir', dataDir], {
    env: {
      ...process.env,
      MCP_BRENVAR_DESKTOP: '/bin/true',
      MCP_WEB_PORT: String(port),
      XDG_RUNTIME_DIR: runtimeDir,
      ASAN_OPTIONS: sanitizerOptions(),
      ...env,
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const watched = watchProcess(server, `mcp-brenvar-server ${args.join(' ')}`);
  server.stdout.on('data', () => {});
  // The address with the access key, which every route but /health asks for.
  const url = await backendAddress(runtimeDir);
  const send = (message) => server.stdin.write(JSON.stringify({ jsonrpc: '2.0', ...message }) + '\n');
  return {
    url,
    dataDir,
    log: () => watched.stderr,
    send,
    initialize() {
      send({ id: 'init', method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'test', version: '1' } } });
      send({ method: 'notifications/initialized' });
    },
    callTool(id, toolArguments) {
      send({ id, method: 'tools/call', params: { name: 'interactive_feedback', arguments: toolArguments } });
    },
    async stop() {
      await watched.stop();
      rmSync(dataDir, { recursive: true, force: true });
      rmSync(runtimeDir, { recursive: true, force: true });
    },
  };
}
