// The programs as a person installs them: the user build (build/run, the one
// the run-build check makes) installed with `cmake --install` into a scratch
// DESTDIR, then driven as an agent and a person would: the installed server
// started by the MCP SDK client opens the installed window, which shows the
// summary and sends the typed answer; the same once the installed tree has
// been moved to another prefix; and the window started from the menu entry.
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { runtimeFolder } from './support/backend-access.mjs';
import { displayEnv, screenshot, screenshotOnFailure } from './support/desktop.mjs';
import { freePort } from './support/mcp-client.mjs';
import { connectPageScript, pageScriptEnv } from './support/page-script.mjs';
import { projectRoot } from './support/paths.mjs';
import { connectAgent } from './support/sdk-agent.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { clickControl, endProcess, findWindow, focusAnswerBox, waitForWindowText, xdotool } from './support/x-window.mjs';

const run = promisify(execFile);
const BUILD = 'build/run';
const APP_ID = 'dev.brenvar.desktop';
const HINTS = /當 AI 代理請求你的回饋時，此視窗會自動連接。|当 AI 代理请求你的反馈时，此窗口会自动连接。|This window connects by itself when an agent asks for your feedback\./;

let stage;
let version;

beforeAll(async () => {
  // A no-op when the run-build check has just built it.
  await run('bash', ['scripts/build-programs.sh', BUILD], { cwd: projectRoot, maxBuffer: 1 << 24 });
  version = readFileSync(join(projectRoot, BUILD, 'CMakeCache.txt'), 'utf8')
    .match(/^CMAKE_PROJECT_VERSION:STATIC=(.+)$/m)[1];
  stage = mkdtempSync(join(tmpdir(), 'brenvar-install-'));
  await run('cmake', ['--install', BUILD, '--prefix', '/usr/local'], {
    cwd: projectRoot, env: { ...process.env, DESTDIR: stage },
  });
}, 900000);

afterAll(() => {
  if (stage) rmSync(stage, { recursive: true, force: true });
});

function moveTree(from, to) {
  mkdirSync(dirname(to), { recursive: true });
  renameSync(from, to);
  return to;
}

/** Nothing answers on the window's default backend address. */
function defaultPortFree() {
  return new Promise((resolve) => {
    const socket = createConnection({ host: '127.0.0.1', port: 8765 });
    socket.once('connect', () => { socket.destroy(); resolve(false); });
    socket.once('error', () => resolve(true));
  });
}

async function visibleWindows() {
  try {
    return (await xdotool('search', '--onlyvisible', '--name', '^MCP Brenvar$')).split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool exits 1 when there is none
  }
}

describe('installed into a prefix', () => {
  let home;
  let agent;
  let windowPid;

  beforeEach((context) => {
    screenshotOnFailure(context);
    home = makeShellHome();
  });
  afterEach(async () => {
    await agent?.close();
    agent = undefined;
    await endProcess(windowPid);
    windowPid = undefined;
    home.remove();
  });

  // The road of one answer through the installed programs only: no variable
  // names the window or the web files, the server finds both from where it is.
  async function answerThroughInstalledWindow(prefix, summaryLine) {
    const inspectorPort = await freePort();
    const env = { ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...pageScriptEnv(inspectorPort) };
    agent = await connectAgent({ command: join(prefix, 'bin/mcp-brenvar-server'), env });
    expect(agent.client.getServerVersion()).toMatchObject({ name: 'mcp-brenvar', version });

    const answer = agent.client.callTool({
      name: 'interactive_feedback',
      arguments: { project_directory: '/tmp/brenvar-fullstack/installed', summary: `# Installed\n\n${summaryLine}`, timeout: 600 },
    }, undefined, { timeout: 120000 });
    const windowId = await findWindow(40000);
    windowPid = Number(await xdotool('getwindowpid', windowId));
    await waitForWindowText(windowId, new RegExp(summaryLine.replace(/[.]/g, '\\.')), 40000);

    const page = await connectPageScript(inspectorPort, 60000);
    try {
      await clickControl(windowId, page, '.tab-button[data-tab="about"]');
      const about = await waitForWindowText(windowId, /版本\s+\S+/);
      expect(about.match(/版本\s+(\S+)/)[1]).toBe(version);
      await clickControl(windowId, page, '.tab-button[data-tab="combined"]');  // back to the answer
    } finally {
      page.close();
    }

    const typed = `Answered from ${prefix.split('/').slice(-2).join('/')}.`;
    await focusAnswerBox(windowId);
    await xdotool('type', '--window', windowId, '--delay', 20, typed);
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
    expect(await answer).toEqual({ content: [{ type: 'text', text: typed }], isError: false });
    expect(agent.stderr).not.toMatch(/missing/);
  }

  it('both programs print the project version', async () => {
    const prefix = join(stage, 'usr/local');
    for (const program of ['mcp-brenvar-server', 'mcp-brenvar-desktop']) {
      const { stdout } = await run(join(prefix, 'bin', program), ['--version']);
      expect(stdout).toBe(`${program} ${version}\n`);
    }
  });

  it('the installed server opens the installed window, which shows the summary and sends the answer', async () => {
    await answerThroughInstalledWindow(join(stage, 'usr/local'), 'Installed under /usr/local.');
  }, 240000);

  it('the same tree moved to another prefix still finds its window and web files', async () => {
    const moved = moveTree(join(stage, 'usr/local'), join(stage, 'opt/elsewhere'));
    try {
      await answerThroughInstalledWindow(moved, 'Moved to /opt/elsewhere.');
    } finally {
      moveTree(moved, join(stage, 'usr/local'));
    }
  }, 240000);

  it('a server whose window is missing says so on its standard error at start', async () => {
    const prefix = join(stage, 'usr/local');
    const desktop = join(prefix, 'bin/mcp-brenvar-desktop');
    const copy = `${desktop}.kept`;
    renameSync(desktop, copy);
    try {
      agent = await connectAgent({ command: join(prefix, 'bin/mcp-brenvar-server'), env: home.env });
      await agent.address();  // the service has started
      expect(agent.stderr).toContain(`the desktop window ${desktop} is missing or not executable`);
      expect(agent.stderr).toContain('set MCP_BRENVAR_DESKTOP');
    } finally {
      await agent?.close();
      agent = undefined;
      renameSync(copy, desktop);
    }
  }, 60000);

  // Started from the desktop menu, as the menu starts it (gio launch runs the
  // entry's Exec line), the window waits for an agent and then shows its call.
  it('the menu entry waits with no agent, then connects to the agent that starts and shows its call', async (context) => {
    if (!(await defaultPortFree())) {
      context.skip('127.0.0.1:8765 is taken on this machine: the window would find that backend');
    }
    const prefix = join(stage, 'usr/local');
    const runtimeDir = runtimeFolder();
    try {
      const entry = join(prefix, 'share/applications', `${APP_ID}.desktop`);
      expect(existsSync(entry)).toBe(true);
      const menuEnv = displayEnv({
        ...home.env,
        PATH: `${join(prefix, 'bin')}:${process.env.PATH}`,
        XDG_RUNTIME_DIR: runtimeDir,
        WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      });
      delete menuEnv.MCP_WEB_URL;
      // The window inherits no pipe of ours: it outlives gio, as from a menu.
      const launcher = spawn('gio', ['launch', entry], { env: menuEnv, stdio: 'ignore' });
      expect(await new Promise((resolve) => launcher.on('exit', resolve))).toBe(0);
      const windowId = await findWindow(40000);
      windowPid = Number(await xdotool('getwindowpid', windowId));
      await waitForWindowText(windowId, HINTS, 40000);
      await screenshot('install-menu-waiting');

      const env = { ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
      agent = await connectAgent({ command: join(prefix, 'bin/mcp-brenvar-server'), env, runtimeDir });
      // The waiting page finds the new server's address and loads the client.
      await waitForWindowText(windowId, /ℹ️ (關於|关于|About)/, 40000);
      // The call goes to the page once it is connected: a call that finds no
      // page connected starts a window of its own, which is not this case.
      await waitForWindowText(windowId, /已連接|已连接|Connected/, 40000);
      const answer = agent.client.callTool({
        name: 'interactive_feedback',
        arguments: { project_directory: '/tmp/brenvar-fullstack/menu', summary: '# From the menu\n\nThe waiting window took this call.', timeout: 600 },
      }, undefined, { timeout: 120000 });
      await waitForWindowText(windowId, /The waiting window took this call\./, 40000);
      // The server saw a page and started no second window.
      expect(await visibleWindows()).toEqual([windowId]);

      await focusAnswerBox(windowId);
      await xdotool('type', '--window', windowId, '--delay', 20, 'Seen from the menu.');
      await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
      expect(await answer).toEqual({ content: [{ type: 'text', text: 'Seen from the menu.' }], isError: false });
    } finally {
      await agent?.close();
      agent = undefined;
      rmSync(runtimeDir, { recursive: true, force: true });
    }
  }, 240000);
});
