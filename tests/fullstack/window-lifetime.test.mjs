// One window per server, and it leaves with it: the window an MCP server
// starts holds nothing of the server, closes when the server stops, and the
// next server gets the same port. A window whose backend is not there shows
// our own page and hands over once the backend answers.
import { chmodSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { screenshot, screenshotOnFailure, startProcess, stopAll } from './support/desktop.mjs';
import { freePort, startMcpServer } from './support/mcp-client.mjs';
import { serverBinary, shellBinary } from './support/paths.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { runtimeFolder } from './support/backend-access.mjs';
import { endProcess, findWindow, processEnds, waitForWindowText, xdotool } from './support/x-window.mjs';

const folders = [];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The text was read by selecting all of it; a click in the page clears that
// before a screenshot.
async function dropSelection(windowId) {
  await xdotool('mousemove', '--window', windowId, 600, 700, 'click', 1);
  await sleep(300);
}
const SANITIZER_REPORT = /LeakSanitizer|AddressSanitizer|runtime error:/;

/**
 * The sockets a process holds, as the kernel names them ("socket:[inode]").
 * `above` leaves out the standard descriptors: a server's standard error is
 * the agent's, which the window shares on purpose.
 */
function socketsOf(pid, above = -1) {
  const dir = `/proc/${pid}/fd`;
  return new Set(readdirSync(dir).filter((fd) => Number(fd) > above).map((fd) => {
    try { return readlinkSync(join(dir, fd)); } catch { return ''; }
  }).filter((target) => target.startsWith('socket:')));
}

/** Descriptor number → target from `ls -l /proc/self/fd`, without ls's own listing handle. */
function listedDescriptors(listing) {
  const entries = {};
  for (const [, fd, target] of listing.matchAll(/ (\d+) -> (.*)$/gm)) {
    if (!/^\/proc\/\d+\/fd$/.test(target)) entries[fd] = target;
  }
  return entries;
}

describe('the window an MCP server starts', () => {
  let home;
  const servers = [];
  let windowPid;

  beforeEach((context) => {
    screenshotOnFailure(context);
    home = makeShellHome();
  });
  afterEach(async () => {
    for (const server of servers.splice(0)) await server.close();
    await endProcess(windowPid);
    windowPid = undefined;
    home.remove();
  });

  it('holds none of the server\'s descriptors, closes when the server stops, and leaves the port to the next server', async () => {
    // Stands in for the shell just long enough to list what it inherited.
    const listingFile = join(home.root, 'window-descriptors.txt');
    const recorder = join(home.root, 'record-descriptors.sh');
    writeFileSync(recorder, `#!/bin/sh\nls -l /proc/self/fd > '${listingFile}'\nexec '${shellBinary}' "$@"\n`);
    chmodSync(recorder, 0o755);
    // Leak detection stays on for both programs: the window's report would
    // pass through the server to the agent's standard error.
    const env = { ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1', MCP_BRENVAR_DESKTOP: recorder };
    const first = await startMcpServer({ env });
    servers.push(first);
    await first.webReady();
    await first.initialize();
    // Left waiting: the agent below ends the channel instead of reading an answer.
    first.callFeedback({
      project_directory: '/tmp/brenvar-fullstack/demo-project',
      summary: 'The window must leave with its server.',
      timeout: 600,
    }, 30000).catch(() => {});

    const windowId = await findWindow();
    windowPid = Number(await xdotool('getwindowpid', windowId));
    await waitForWindowText(windowId, /The window must leave with its server\./, 40000);

    // The server's own sockets: listening, the page's connection, and the
    // MCP channel it keeps on descriptors of its own.
    const serverSockets = socketsOf(first.proc.child.pid, 2);
    expect(serverSockets.size).toBeGreaterThanOrEqual(4);
    const listing = readFileSync(listingFile, 'utf8');
    const inherited = listedDescriptors(listing);
    expect(Object.keys(inherited), listing).toEqual(['0', '1', '2']);
    expect(Object.values(inherited).filter((target) => serverSockets.has(target)), listing).toEqual([]);
    // Still true of the running window, which talks to the server now.
    expect([...socketsOf(windowPid)].filter((socket) => serverSockets.has(socket))).toEqual([]);

    // The agent ends the MCP channel: the server stops and its window goes with it.
    first.proc.child.stdin.end();
    expect(await first.proc.exited).toEqual({ code: 0, signal: null });
    expect(await processEnds(windowPid, 15000)).toBe(true);
    // All the window's output, its leak check's included, has passed through
    // the server once the server's standard error has closed.
    await first.proc.closed;
    expect(first.proc.stderr).not.toMatch(SANITIZER_REPORT);

    const second = await startMcpServer({ env, port: first.port });
    servers.push(second);
    await second.webReady();
    expect(second.proc.stderr).toContain(`web service on http://127.0.0.1:${first.port} `);
    expect(second.proc.stderr).not.toMatch(/is taken/);
  }, 150000);
});

describe('a window whose backend does not answer', () => {
  let home;
  let dataDir;

  beforeEach((context) => {
    screenshotOnFailure(context);
    home = makeShellHome();
    dataDir = mkdtempSync(join(tmpdir(), 'brenvar-data-'));
  });
  afterEach(async () => {
    await stopAll();
    home.remove();
    rmSync(dataDir, { recursive: true, force: true });
    for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
  });

  it('shows our page instead of the engine\'s error page, and hands over once a backend starts there', async () => {
    const port = await freePort();
    const address = `http://127.0.0.1:${port}`;
    // The window is given the address without the access key (as `make run`
    // does); it takes the key from the address file the backend leaves.
    const runtimeDir = runtimeFolder();
    folders.push(runtimeDir);
    startProcess(shellBinary, [], {
      env: { ...home.env, MCP_WEB_URL: `${address}/`, XDG_RUNTIME_DIR: runtimeDir, WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
    });
    const windowId = await findWindow();

    // The explanation, which names the address, comes once the page has it from the shell.
    const shown = await waitForWindowText(windowId, new RegExp(`${address.replaceAll('.', '\\.')}/`));
    expect(shown).toMatch(/無法連接到後端服務|无法连接到后端服务|Cannot reach the backend service/);
    expect(shown).not.toMatch(/Could not connect|Connection refused/i);
    await sleep(2000);  // past the page's fade-in
    await dropSelection(windowId);
    await screenshot('backend-unreachable');

    startProcess(serverBinary, ['serve', '--port', String(port), '--data-dir', dataDir, '--demo'], {
      env: { MCP_BRENVAR_DESKTOP: '/bin/false', XDG_RUNTIME_DIR: runtimeDir },
    });
    await waitForWindowText(windowId, /The agent finished a change and waits for your answer\./, 40000);
    await dropSelection(windowId);
    await screenshot('backend-handed-over');
  }, 120000);
});
