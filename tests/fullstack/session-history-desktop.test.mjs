// The session history as a person meets it: an agent calls twice, both calls
// are answered in the desktop window, the header names the project and the
// session, and the sessions tab lists both sessions with their statuses and
// the day's statistics. After the server and the window are restarted on the
// same data folder, the history is still there.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { screenshot, screenshotOnFailure, startProcess } from './support/desktop.mjs';
import { shellBinary } from './support/paths.mjs';
import { freePort, startMcpServer } from './support/mcp-client.mjs';
import { connectPageScript, pageScriptEnv } from './support/page-script.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { clickControl, endProcess, findWindow, processEnds, waitForWindowText, xdotool } from './support/x-window.mjs';

const PROJECT = '/tmp/brenvar-fullstack/history-project';
const WINDOW_ENV = { WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
const SESSIONS_TAB = '.tab-button[data-tab="sessions"]';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

async function answerInWindow(windowId, summaryLine, typed) {
  await waitForWindowText(windowId, new RegExp(escape(summaryLine)), 40000);
  await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+i');
  await xdotool('type', '--window', windowId, '--delay', 20, typed);
  await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
}

// Typing scrolled the page down to the answer box: back to the top first,
// with the wheel over the page's margin where nothing else scrolls.
async function scrollToTop(windowId) {
  await xdotool('mousemove', '--window', windowId, 30, 400, 'click', '--repeat', 20, '--delay', 20, 4);
  await sleep(300);
}

async function scrollDown(windowId) {
  await xdotool('mousemove', '--window', windowId, 30, 400, 'click', '--repeat', 20, '--delay', 20, 5);
  await sleep(300);
}

// The window's page, for finding the controls a person clicks.
const pages = [];
async function windowPage(inspectorPort) {
  const page = await connectPageScript(inspectorPort, 60000);
  pages.push(page);
  return page;
}

/** Screenshot with nothing selected, so it shows what a person sees. */
async function look(windowId, name) {
  await xdotool('mousemove', '--window', windowId, 4, 4, 'click', 1);
  await sleep(300);
  return screenshot(name);
}

// A history card: the short id, then its status.
const card = (id) => new RegExp(`會話 ID: ${id.slice(0, 8)}\\.\\.\\.\\s*回饋已提交`);

async function sessionsOf(mcp) {
  const answer = await fetch(`${mcp.address}/api/all-sessions?lang=zh-TW`);
  return (await answer.json()).sessions;
}

describe('session history in the desktop window', () => {
  let home;
  let dataDir;
  const servers = [];
  const windowPids = [];  // windows the servers started
  const shells = [];  // windows the test started, watched to their end

  beforeEach((context) => {
    screenshotOnFailure(context);
    home = makeShellHome();
    dataDir = mkdtempSync(join(tmpdir(), 'brenvar-history-'));
  });
  afterEach(async () => {
    pages.splice(0).forEach((page) => page.close());
    await Promise.all(shells.splice(0).map((shell) => shell.stop()));
    await Promise.all(servers.splice(0).map((server) => server.close()));
    for (const pid of windowPids.splice(0)) await endProcess(pid);
    home.remove();
    rmSync(dataDir, { recursive: true, force: true });
  });

  it('shows both answered sessions, their statuses and statistics, and keeps them across a restart', async () => {
    const inspectorPort = await freePort();
    const mcp = await startMcpServer({ dataDir, env: { ...home.env, ...WINDOW_ENV, ...pageScriptEnv(inspectorPort) } });
    servers.push(mcp);
    await mcp.webReady();
    await mcp.initialize();

    const first = mcp.callFeedback({
      project_directory: PROJECT,
      summary: '# Split the parser\n\nThe tokenizer lives in its own file now.',
      timeout: 600,
    }, 120000);
    const windowId = await findWindow();
    const windowPid = Number(await xdotool('getwindowpid', windowId));
    windowPids.push(windowPid);
    await answerInWindow(windowId, 'The tokenizer lives in its own file now.', 'Good, keep going.');
    expect((await first).result.content[0].text).toBe('Good, keep going.');

    const second = mcp.callFeedback({
      project_directory: PROJECT,
      summary: '# Added the tests\n\nEvery token kind has a case.',
      timeout: 600,
    }, 120000);
    await answerInWindow(windowId, 'Every token kind has a case.', 'Thanks, that is all.');
    expect((await second).result.content[0].text).toBe('Thanks, that is all.');

    const sessions = await sessionsOf(mcp);
    expect(sessions.map((s) => s.status)).toEqual(['feedback_submitted', 'feedback_submitted']);
    const [latestId, firstId] = sessions.map((s) => s.session_id);

    // The header: the project's path and the short id of the latest session.
    const workArea = await waitForWindowText(windowId, /已送出反饋，等待下次 MCP 調用/);
    expect(workArea).toContain(`專案目錄: ${PROJECT}`);
    expect(workArea).toContain(`會話 ID: ${latestId.slice(0, 8)}...`);
    expect(workArea).not.toContain('未知');
    await scrollToTop(windowId);
    await look(windowId, 'session-history-work-area');

    await clickControl(windowId, await windowPage(inspectorPort), SESSIONS_TAB);
    const tab = await waitForWindowText(windowId, card(firstId), 15000);
    expect(tab).toContain(`專案: ${PROJECT}`);
    expect(tab).toContain('AI 摘要: # Added the tests');
    expect(tab).toMatch(/今日會話: 2/);
    expect(tab).toMatch(/會話數: 2\n/);
    expect(tab).toMatch(/會話數: 2 · 回饋已提交/);  // the copy beside the connection figures
    expect(tab).toMatch(/平均時長: \S+/);
    expect(tab).toMatch(card(latestId));
    expect(tab).not.toMatch(/暫無歷史會話|載入中|sessionManagement\.|sessionHistory\./);
    await look(windowId, 'session-history-sessions-tab');
    await scrollDown(windowId);
    await look(windowId, 'session-history-sessions-list');

    // Restart: the server stops and takes its window along; the next server
    // on the same folder and port, and a window started by hand, find both.
    await mcp.close();
    servers.splice(servers.indexOf(mcp), 1);
    expect(await processEnds(windowPid, 15000)).toBe(true);

    const again = await startMcpServer({ dataDir, port: mcp.port, env: { MCP_BRENVAR_DESKTOP: '/bin/true' } });
    servers.push(again);
    await again.webReady();
    await again.initialize();
    const reopenedPort = await freePort();
    const env = { ...home.env, ...WINDOW_ENV, ...pageScriptEnv(reopenedPort), XDG_RUNTIME_DIR: again.runtimeDir };
    const shell = startProcess(shellBinary, [], { env: { ...env, MCP_WEB_URL: undefined } });
    shells.push(shell);
    const reopened = await findWindow();

    await waitForWindowText(reopened, /已連接/, 30000);
    await clickControl(reopened, await windowPage(reopenedPort), SESSIONS_TAB);
    const kept = await waitForWindowText(reopened, card(firstId), 30000);
    expect(kept).toMatch(card(latestId));
    expect(kept).toMatch(/會話數: 2/);
    expect(kept).toMatch(/今日會話: 2/);
    await look(reopened, 'session-history-after-restart');
    await scrollDown(reopened);
    await look(reopened, 'session-history-list-after-restart');
  }, 300000);
});
