// An agent as the MCP TypeScript SDK's client: the SDK's stdio transport
// starts `mcp-brenvar-server mcp` on the suite's display and session bus, with
// its own data folder, runtime folder and port unless the caller gives them.
// The SDK owns the server's process, so it is watched here: a sanitizer
// report on its standard error, a window it started that ended badly (the
// server logs each window's ending), an ending before close(), and at close
// an exit status other than 0 or the SDK's SIGKILL after SIGTERM fail the
// test like a fault in any program the tests start (process-watch.mjs). A
// window's output passes through the server's standard error, so its reports
// count too.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { backendAddress, runtimeFolder } from './backend-access.mjs';
import { displayEnv } from './desktop.mjs';
import { serverBinary } from './paths.mjs';
import { freePort } from '../../support/free-port.mjs';
import { watchOutput } from '../../support/process-watch.mjs';

/**
 * Starts the server through the SDK and connects a client to it. Options:
 *   args        more arguments after `mcp --data-dir <folder>`
 *   env         more environment (MCP_BRENVAR_DESKTOP, the shell's home, ...)
 *   dataDir, runtimeDir, port   made (and removed on close) when not given
 *   name        the client's name in its handshake
 *   command     a stand-in for the server binary, which gets the same arguments
 * Returns { client, stderr, dataDir, runtimeDir, port, address(), close(),
 * allowWindowEnding(...e) }: the endings of its windows the test expects,
 * ({ status: 1 } or { signal: 'SIGTERM' }); the agent itself.
 */
export async function connectAgent({
  args = [], env = {}, dataDir, runtimeDir, port, name = 'sdk-agent', command = serverBinary,
} = {}) {
  const made = [];
  const folder = (given, make) => {
    if (given) return given;
    const path = make();
    made.push(path);
    return path;
  };
  dataDir = folder(dataDir, () => mkdtempSync(join(tmpdir(), 'brenvar-sdk-')));
  runtimeDir = folder(runtimeDir, runtimeFolder);
  port ??= await freePort();
  const fullArgs = ['mcp', '--data-dir', dataDir, ...args];
  const transport = new StdioClientTransport({
    command,
    args: fullArgs,
    env: displayEnv({ MCP_WEB_PORT: String(port), XDG_RUNTIME_DIR: runtimeDir, ...env }),
    stderr: 'pipe',
  });

  // Judged once the server has ended and its standard error has drained.
  // The SDK keeps its child to itself: it is taken from the transport once
  // started, for how it ended.
  const watched = watchOutput(`${command} ${fullArgs.join(' ')} (through the MCP SDK)`);
  let closing = false;
  // Read as the SDK passes it on: its own pipe from the child stops the
  // child's output while nobody reads it.
  const drained = new Promise((resolve) => {
    transport.stderr.setEncoding('utf8');
    transport.stderr.on('data', watched.add);
    transport.stderr.on('end', resolve);
  });
  const startTransport = transport.start.bind(transport);
  let exited;
  transport.start = async () => {
    try {
      await startTransport();
    } catch (error) {
      watched.abandon();  // never ran: the failed start is the test's error
      throw error;
    }
    const child = transport._process;
    if (!child) throw new Error('the MCP SDK no longer keeps its server process in _process: update sdk-agent.mjs');
    exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal, closing })));
    Promise.all([exited, drained]).then(([{ code, signal, closing: wasClosing }]) =>
      watched.ended({ exit: { code, signal }, closing: wasClosing }));
  };

  const client = new Client({ name, version: '1.0.0' });
  let finished = null;
  const finish = async () => {
    closing = true;
    await client.close();
    // A window the server started may hold on to the output a moment longer;
    // the end of the test waits for the judgment (process-watch.mjs).
    await exited;
    for (const path of made) rmSync(path, { recursive: true, force: true });
  };
  const agent = {
    client,
    dataDir,
    runtimeDir,
    port,
    get stderr() { return watched.stderr; },
    address: () => backendAddress(runtimeDir),
    allowWindowEnding(...endings) { watched.allowWindowEnding(...endings); return agent; },
    close() {
      finished ??= finish();
      return finished;
    },
  };

  try {
    await client.connect(transport);
  } catch (error) {
    await agent.close();
    throw new Error(`${error.message}; server stderr:\n${watched.stderr}`, { cause: error });
  }
  return agent;
}
