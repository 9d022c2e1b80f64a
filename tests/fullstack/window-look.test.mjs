// The real window with a summary far longer than the window, in both layouts,
// at 1200 × 800 and at 800 × 600: the submit button is drawn in the action
// bar at the bottom without any scrolling. Every tab is kept as a screenshot
// for a person to look at.
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { backendAddress, runtimeFolder } from './support/backend-access.mjs';
import { displayEnv, screenshotOnFailure } from './support/desktop.mjs';
import { freePort } from './support/mcp-client.mjs';
import { artifactsDir, serverBinary } from './support/paths.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { endProcess, findWindow, waitForWindowText, xdotool } from './support/x-window.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const SUMMARY = `# Long report\n\n${Array.from({ length: 120 }, (_, i) => `${i + 1}. Step ${i + 1} done.`).join('\n')}\n\nEnd of report.`;
// Where the tab buttons sit in the zh-TW header: x of each, y of the row by
// window width (the header takes a second line in the narrow window).
const TABS = { combined: 60, sessions: 147, settings: 228, about: 308 };
const TAB_ROW_Y = { 1200: 139, 800: 163 };

async function captureWindow(windowId, name) {
  const file = join(artifactsDir, `look-${name}.png`);
  await run('import', ['-window', windowId, file], { env: { ...process.env, DISPLAY: inject('display') } });
  return file;
}

/** Pixels of the submit button's accent colour in the bottom `rows` rows of an image. */
async function accentPixelsAtBottom(file, rows) {
  const { stdout } = await run('convert', [
    file, '-gravity', 'south', '-crop', `x${rows}+0+0`, '+repage',
    '-fuzz', '3%', '-fill', 'black', '+opaque', '#007acc', '-fill', 'white', '-opaque', '#007acc',
    '-format', '%[fx:mean*w*h]', 'info:',
  ]);
  return Number(stdout);
}

// One agent session per test: its own data, runtime folder and home, and the
// real server started by the MCP SDK client with `settings` saved first.
function agentFixture() {
  const state = {};
  beforeEach((context) => {
    screenshotOnFailure(context);
    mkdirSync(artifactsDir, { recursive: true });
    state.home = makeShellHome();
    state.dataDir = mkdtempSync(join(tmpdir(), 'brenvar-look-'));
    state.runtimeDir = runtimeFolder();
  });
  afterEach(async () => {
    await state.client?.close();
    await endProcess(state.windowPid);
    rmSync(state.dataDir, { recursive: true, force: true });
    rmSync(state.runtimeDir, { recursive: true, force: true });
    state.home.remove();
  });
  /** Saves `settings`, calls the tool with `summary`, and resolves with the answer's promise and the window. */
  state.open = async (settings, summary) => {
    const port = await freePort();
    state.client = new Client({ name: 'sdk-agent', version: '1.0.0' });
    await state.client.connect(new StdioClientTransport({
      command: serverBinary,
      args: ['mcp', '--data-dir', state.dataDir],
      env: displayEnv({ ...state.home.env, MCP_WEB_PORT: String(port), XDG_RUNTIME_DIR: state.runtimeDir, WEBKIT_DISABLE_COMPOSITING_MODE: '1' }),
      stderr: 'ignore',
    }));
    const address = await backendAddress(state.runtimeDir);
    const saved = await fetch(`${address}/api/save-settings`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(settings),
    });
    expect(saved.ok).toBe(true);
    const answer = state.client.callTool({
      name: 'interactive_feedback',
      arguments: { project_directory: '/tmp/brenvar-fullstack/demo-project', summary },
    }, undefined, { timeout: 170000 });
    const windowId = await findWindow();
    state.windowPid = Number(await xdotool('getwindowpid', windowId));
    return { answer, windowId };
  };
  return state;
}

describe.each(['combined-vertical', 'combined-horizontal'])('the window in the %s layout', (layoutMode) => {
  const agent = agentFixture();

  it('keeps the submit button on screen with a long summary at both sizes', async () => {
    const { answer, windowId } = await agent.open({ layoutMode, language: 'zh-TW' }, SUMMARY);
    await waitForWindowText(windowId, /End of report\./, 40000);
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+i');  // drops the selection

    for (const [width, height] of [[1200, 800], [800, 600]]) {
      await xdotool('windowsize', windowId, width, height);
      await sleep(1000);
      for (const [tab, x] of Object.entries(TABS)) {
        await xdotool('mousemove', '--window', windowId, x, TAB_ROW_Y[width], 'click', 1);
        await sleep(600);
        const file = await captureWindow(windowId, `${layoutMode}-${width}x${height}-${tab}`);
        // The action bar is the window's last 100 rows; the primary button is in it.
        if (tab === 'combined') expect(await accentPixelsAtBottom(file, 100), file).toBeGreaterThan(1500);
      }
      // The rest of the settings tab, scrolled by the wheel over the tab's edge.
      await xdotool('mousemove', '--window', windowId, TABS.settings, TAB_ROW_Y[width], 'click', 1);
      await xdotool('mousemove', '--window', windowId, 30, height - 200, 'click', '--repeat', 40, '--delay', 20, 5);
      await sleep(600);
      await captureWindow(windowId, `${layoutMode}-${width}x${height}-settings-end`);
    }

    await xdotool('mousemove', '--window', windowId, TABS.combined, TAB_ROW_Y[800], 'click', 1);
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+i');
    await xdotool('type', '--window', windowId, 'Seen.');
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
    expect(await answer).toEqual({ isError: false, content: [{ type: 'text', text: 'Seen.' }] });
  }, 180000);
});

// The work area as a person reading English or Simplified Chinese sees it;
// kept for a person to look at, and held to the same action bar.
describe.each(['en', 'zh-CN'])('the window in %s', (language) => {
  const agent = agentFixture();

  it('shows the work area in that language with the submit button on screen', async () => {
    const { answer, windowId } = await agent.open({ language }, '# Parser split\n\nThe tokenizer has its own file now.');
    const waiting = { en: /Waiting for feedback/i, 'zh-CN': /等待反馈/ }[language];
    await waitForWindowText(windowId, waiting, 40000);
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+i');  // drops the selection
    await xdotool('windowsize', windowId, 1200, 800);
    await sleep(1000);
    const file = await captureWindow(windowId, `${language}-1200x800-combined`);
    expect(await accentPixelsAtBottom(file, 100), file).toBeGreaterThan(1500);

    await xdotool('type', '--window', windowId, 'Seen.');
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
    expect(await answer).toEqual({ isError: false, content: [{ type: 'text', text: 'Seen.' }] });
  }, 180000);
});
