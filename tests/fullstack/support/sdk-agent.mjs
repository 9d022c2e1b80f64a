// An agent as the MCP TypeScript SDK's client: the SDK's stdio transport
// starts `mcp-brenvar-server mcp` on the suite's display and session bus, with
// its own data folder, runtime folder and port unless the caller gives them.
// The SDK owns the server's process, so its standard error is watched here:
// a sanitizer report in it, or an ending before close(), fails the test like
// a fault in any program the tests start (process-watch.mjs). A window the
// server starts writes to the same standard error, so its reports count too.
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

// How long close() waits for the standard error to drain once the server has
// gone; a window the server started keeps it open until the window ends.
const DRAIN_MS = 5000;

/**
 * Starts the server through the SDK and connects a client to it. Options:
 *   args        more arguments after `mcp --data-dir <folder>`
 *   env         more environment (MCP_BRENVAR_DESKTOP, the shell's home, ...)
 *   dataDir, runtimeDir, port   made (and removed on close) when not given
 *   name        the client's name in its handshake
 *   command     a stand-in for the server binary, which gets the same arguments
 * Returns { client, stderr, dataDir, runtimeDir, port, address(), close() }.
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
  const watched = watchOutput(`${command} ${fullArgs.join(' ')} (through the MCP SDK)`);
  let closing = null;
  let early = false;
  const ended = new Promise((resolve) => { transport.onclose = resolve; }).then(() => { early = !closing; });
  const drained = new Promise((resolve) => {
    transport.stderr.setEncoding('utf8');
    transport.stderr.on('data', watched.add);
    transport.stderr.on('end', resolve);
  });
  const judged = Promise.all([ended, drained]).then(() => watched.ended({ early }));

  const client = new Client({ name, version: '1.0.0' });
  const finish = async () => {
    await client.close();
    let timer;
    await Promise.race([judged, new Promise((resolve) => { timer = setTimeout(resolve, DRAIN_MS); })]);
    clearTimeout(timer);
    for (const path of made) rmSync(path, { recursive: true, force: true });
  };
  const agent = {
    client,
    dataDir,
    runtimeDir,
    port,
    get stderr() { return watched.stderr; },
    address: () => backendAddress(runtimeDir),
    close() {
      closing ??= finish();
      return closing;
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
