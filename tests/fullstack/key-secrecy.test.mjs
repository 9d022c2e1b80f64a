// The access key in a real session of the window, for an account whose home
// other accounts may read (mode 0755): afterwards no file under the home, its
// cache or its temporary folder holds the key, except the address file in the
// runtime folder, and every folder the programs made is the user's alone.
import { chmodSync, lstatSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { screenshotOnFailure } from './support/desktop.mjs';
import { accessOf, addressFile } from './support/backend-access.mjs';
import { startMcpServer } from './support/mcp-client.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { endProcess, findWindow, focusAnswerBox, waitForWindowText, xdotool } from './support/x-window.mjs';

/** Every path under `root`, with what lstat says of it. */
function walk(root) {
  const found = [];
  const visit = (path) => {
    const info = lstatSync(path);
    found.push({ path, info });
    if (info.isDirectory()) for (const name of readdirSync(path)) visit(join(path, name));
  };
  visit(root);
  return found;
}

describe('the access key on disk', () => {
  let home;
  let mcp;
  let windowPid;

  beforeEach((context) => {
    screenshotOnFailure(context);
    home = makeShellHome();
  });
  afterEach(async () => {
    await mcp?.close();
    await endProcess(windowPid);
    home.remove();
  });

  it('is found only in the address file after a session, and every folder made is private', async () => {
    chmodSync(home.root, 0o755);
    const temporary = join(home.root, 'tmp');
    mkdirSync(temporary, { mode: 0o1777 });
    chmodSync(temporary, 0o1777);
    const made = new Set(walk(home.root).map(({ path }) => path));  // the test's own
    const dataDir = join(home.root, 'server-data');  // made by the server
    mcp = await startMcpServer({
      env: { ...home.env, TMPDIR: temporary, WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
      dataDir,
    });
    await mcp.webReady();
    await mcp.initialize();
    const { key } = accessOf(mcp.address);

    const answer = mcp.callFeedback({ project_directory: '/tmp/brenvar-fullstack/demo-project', summary: 'The key stays at home.', timeout: 600 }, 150000);
    const windowId = await findWindow();
    windowPid = Number(await xdotool('getwindowpid', windowId));
    await waitForWindowText(windowId, /The key stays at home\./, 40000);
    // A reload fetches everything again, as a later start would.
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'F5');
    await waitForWindowText(windowId, /The key stays at home\./, 40000);
    await focusAnswerBox(windowId);
    await xdotool('type', '--window', windowId, '--delay', 20, 'done');
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
    expect((await answer).result.content).toEqual([{ type: 'text', text: 'done' }]);
    const addressFileText = readFileSync(addressFile(mcp.runtimeDir), 'utf8');
    expect(addressFileText).toContain(key);
    await mcp.close();
    mcp = null;
    await endProcess(windowPid);
    windowPid = null;

    const everything = walk(home.root);
    const holding = everything
      .filter(({ info }) => info.isFile())
      .filter(({ path }) => readFileSync(path).includes(key))
      .map(({ path }) => relative(home.root, path));
    expect(holding).toEqual([]);

    const open = everything
      .filter(({ path }) => !made.has(path))
      .filter(({ info }) => (info.isDirectory() ? (info.mode & 0o777) !== 0o700 : info.isFile() && (info.mode & 0o077) !== 0))
      .map(({ path, info }) => `${relative(home.root, path)} ${(info.mode & 0o777).toString(8)}`);
    expect(open).toEqual([]);
    // The window and the server really wrote there.
    const written = everything.map(({ path }) => relative(home.root, path));
    expect(written).toContain('cache/mcp-brenvar-desktop');
    expect(written).toContain('server-data/mcp-brenvar.sqlite3');
  }, 180000);
});
