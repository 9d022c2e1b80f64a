// The real `serve` on a free port with its own data and runtime folders;
// pages connect to it with openPage (ws-page.mjs). The one place that knows
// how to start it and reach it.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage } from './ws-page.mjs';
import { backendAddress } from './backend-access.mjs';
import { serverBinary } from './paths.mjs';
import { freePort } from '../../support/free-port.mjs';
import { sanitizerOptions, watchProcess } from '../../support/process-watch.mjs';


export async function waitFor(check, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/**
 * Starts `serve --demo`; `runtimeDir` is its $XDG_RUNTIME_DIR, `port` its port
 * (a free one when not given). Resolves once /health answers.
 * `published: false` when the runtime folder is not private, so no address file is written.
 */
export async function startServer({ runtimeDir, dataDir, published = true, port: wantedPort } = {}) {
  const folder = mkdtempSync(join(tmpdir(), 'brenvar-server-'));
  const port = wantedPort ?? await freePort();
  const child = spawn(serverBinary, ['serve', '--port', String(port), '--data-dir', dataDir ?? join(folder, 'data'), '--demo'], {
    cwd: folder,
    env: {
      ...process.env,
      MCP_BRENVAR_DESKTOP: '/bin/false',
      XDG_RUNTIME_DIR: runtimeDir ?? folder,
      ASAN_OPTIONS: sanitizerOptions(),
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const watched = watchProcess(child, 'mcp-brenvar-server serve');
  const server = { child, port, folder, exit: null, url: `http://127.0.0.1:${port}` };
  Object.defineProperty(server, 'stderr', { get: () => watched.stderr });
  server.allowWindowEnding = (...endings) => { watched.allowWindowEnding(...endings); return server; };
  const runtime = runtimeDir ?? folder;
  server.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    server.exit = { code, signal };
    resolve(server.exit);
  }));
  await waitFor(async () => {
    if (server.exit) throw new Error(`server exited early: ${server.stderr}`);
    try { return (await fetch(`${server.url}/health`)).ok; } catch { return false; }
  }, 'the server to answer /health');
  // Every route but /health asks for the run's key, found where a window finds it.
  if (!published) {
    server.stop = async () => {
      await watched.stop();
      rmSync(folder, { recursive: true, force: true });
    };
    return server;
  }
  server.address = await backendAddress(runtime);
  server.openPage = () => openPage(server.address);
  server.stop = async () => {
    await watched.stop();
    rmSync(folder, { recursive: true, force: true });
  };
  return server;
}
