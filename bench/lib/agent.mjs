// The benchmark's agent: `mcp-brenvar-server mcp` on a free port with its own
// data and runtime folders, spoken to line by line over its pipes. Each
// message is stamped with the moment its line arrived.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { freePort } from '../../tests/support/free-port.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const wallNow = () => performance.timeOrigin + performance.now();

export async function startAgent(serverBinary, { env, args = [] }) {
  const folder = mkdtempSync(join(tmpdir(), 'brenvar-bench-agent-'));
  const port = await freePort();
  const child = spawn(serverBinary, ['mcp', '--data-dir', join(folder, 'data'), ...args], {
    env: { ...env, MCP_WEB_PORT: String(port), XDG_RUNTIME_DIR: folder },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (chunk) => { stderr = (stderr + chunk).slice(-4000); });
  const answers = new Map();
  let nextId = 1;
  let pending = [];
  child.stdout.on('data', (chunk) => {
    const at = wallNow();
    let end;
    while ((end = chunk.indexOf(10)) >= 0) {
      pending.push(chunk.subarray(0, end));
      chunk = chunk.subarray(end + 1);
      const message = JSON.parse(Buffer.concat(pending).toString('utf8'));
      pending = [];
      answers.get(message.id)?.({ message, at });
    }
    if (chunk.length) pending.push(chunk);
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));

  const agent = {
    port,
    pid: child.pid,
    get stderr() { return stderr; },
    /** Writes a request; returns { sentAt, answer } where answer resolves with { message, at }. */
    request(method, params) {
      const id = nextId++;
      const answer = new Promise((resolve) => answers.set(id, resolve));
      const line = JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n';
      const sentAt = wallNow();
      child.stdin.write(line);
      return { sentAt, answer };
    },
    call(args) {
      return agent.request('tools/call', { name: 'interactive_feedback', arguments: args });
    },
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
      rmSync(folder, { recursive: true, force: true });
    },
  };

  const deadline = Date.now() + 15000;
  const addressFile = join(folder, 'mcp-brenvar', 'backend-url');
  while (!existsSync(addressFile)) {
    if (Date.now() > deadline || child.exitCode !== null) throw new Error(`the server did not start:\n${stderr}`);
    await sleep(20);
  }
  agent.address = readFileSync(addressFile, 'utf8').trim();
  const init = agent.request('initialize', {
    protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench-agent', version: '1.0' },
  });
  await init.answer;
  child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
  return agent;
}
