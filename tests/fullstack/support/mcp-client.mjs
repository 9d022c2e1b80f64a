// A scripted MCP client: starts `mcp-brenvar-server mcp` with its own data
// folder and port, and talks JSON-RPC to it line by line over its pipes.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serverBinary } from './paths.mjs';
import { startProcess } from './desktop.mjs';
import { backendAddress, runtimeFolder } from './backend-access.mjs';
import { freePort } from '../../support/free-port.mjs';
export { freePort } from '../../support/free-port.mjs';


// `dataDir`: a data folder the caller owns (and removes), for servers that
// share one; by default each server gets its own, removed on close.
export async function startMcpServer({ env = {}, port: wantedPort, args = [], dataDir: sharedDataDir } = {}) {
  const dataDir = sharedDataDir ?? mkdtempSync(join(tmpdir(), 'brenvar-mcp-'));
  const port = wantedPort ?? await freePort();
  const runtimeDir = runtimeFolder();
  const proc = startProcess(serverBinary, ['mcp', '--data-dir', dataDir, ...args], {
    env: { MCP_WEB_PORT: String(port), XDG_RUNTIME_DIR: runtimeDir, ...env },
  });

  const messages = [];
  const lineBytes = new WeakMap();  // message → bytes of its line, line break included
  const waiters = [];
  let pendingText = '';
  let nextId = 1;
  proc.child.stdout.on('data', (chunk) => {
    pendingText += chunk;
    let end;
    while ((end = pendingText.indexOf('\n')) >= 0) {
      const line = pendingText.slice(0, end);
      pendingText = pendingText.slice(end + 1);
      let message;
      try {
        message = JSON.parse(line);
      } catch {
        throw new Error(`standard output carried a line that is not protocol: ${line}`);
      }
      lineBytes.set(message, Buffer.byteLength(line, 'utf8') + 1);
      messages.push(message);
      for (const waiter of [...waiters]) waiter();
    }
  });

  // Resolves with the first message (already received or still to come)
  // that matches, and removes it from the inbox.
  function waitFor(match, timeout = 15000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const index = messages.findIndex(match);
        if (index < 0) return;
        const [message] = messages.splice(index, 1);
        waiters.splice(waiters.indexOf(check), 1);
        clearTimeout(limit);
        resolve(message);
      };
      const limit = setTimeout(() => {
        waiters.splice(waiters.indexOf(check), 1);
        reject(new Error(`no matching MCP message within ${timeout} ms; stderr:\n${proc.stderr}`));
      }, timeout);
      waiters.push(check);
      check();
    });
  }

  const client = {
    proc,
    port,
    dataDir,
    runtimeDir,
    address: null,  // the keyed address, once webReady() resolved
    messages,
    waitFor,
    /** Endings of its windows the test expects: { status: 1 } or { signal: 'SIGTERM' }. */
    allowWindowEnding(...endings) { proc.allowWindowEnding(...endings); return client; },
    /** How many bytes the message took on standard output. */
    lineBytes(message) { return lineBytes.get(message); },
    sendLine(line) { proc.child.stdin.write(line + '\n'); },
    notify(method, params) {
      client.sendLine(JSON.stringify({ jsonrpc: '2.0', method, ...(params ? { params } : {}) }));
    },
    /** Sends a request and returns the promise of its answer (the whole message); `.id` is the request's id. */
    request(method, params, timeout) {
      const id = nextId++;
      client.sendLine(JSON.stringify({ jsonrpc: '2.0', id, method, ...(params ? { params } : {}) }));
      return Object.assign(waitFor((message) => message.id === id, timeout), { id });
    },
    /** Resolves once the web service answers /health. */
    async webReady(timeout = 15000) {
      const deadline = Date.now() + timeout;
      for (;;) {
        try {
          const answer = await fetch(`http://127.0.0.1:${port}/health`);
          if (answer.ok) {
            client.address = await backendAddress(runtimeDir);
            return;
          }
        } catch { /* not listening yet */ }
        if (Date.now() > deadline) throw new Error(`no /health within ${timeout} ms; stderr:\n${proc.stderr}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    async initialize(protocolVersion = '2025-06-18') {
      const answer = await client.request('initialize', {
        protocolVersion,
        capabilities: {},
        clientInfo: { name: 'scripted-agent', version: '1.0' },
      });
      client.notify('notifications/initialized');
      return answer;
    },
    callFeedback(args, timeout) {
      return client.request('tools/call', { name: 'interactive_feedback', arguments: args }, timeout);
    },
    async close() {
      await proc.stop();
      if (!sharedDataDir) rmSync(dataDir, { recursive: true, force: true });
      rmSync(runtimeDir, { recursive: true, force: true });
    },
  };
  return client;
}
