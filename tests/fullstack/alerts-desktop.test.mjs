// Alerts as a person meets them on a real desktop: notifications switched on
// in the settings tab, a new session while the window sits behind another one
// reaches the desktop's notification service (ours, on the test bus), and a
// click on it brings the window back to the front. A sound uploaded in the
// settings tab is still there after the server and the window restart.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import { screenshot, screenshotOnFailure, startProcess } from './support/desktop.mjs';
import { startMcpServer } from './support/mcp-client.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { startNotificationService } from './support/notification-service.mjs';
import { connectPageScript, pageScriptEnv } from './support/page-script.mjs';
import { freePort } from './support/mcp-client.mjs';
import { clickControl, endProcess, findWindow, processEnds, waitForWindowText, xdotool } from './support/x-window.mjs';
import { wavFile } from './support/sounds.mjs';

const PROJECT = '/tmp/brenvar-fullstack/alerts-project';
const WINDOW_ENV = { WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const SETTINGS_TAB = '.tab-button[data-tab="settings"]';
const WORK_TAB = '.tab-button[data-tab="combined"]';

async function look(windowId, name) {
  await xdotool('mousemove', '--window', windowId, 4, 4);
  await sleep(200);
  return screenshot(name);
}

/** The given X windows from bottom to top, as the X server stacks them. */
async function stackingOrder(ids) {
  const tree = await run('xwininfo', ['-root', '-children'], { env: { ...process.env, DISPLAY: inject('display') } });
  // xwininfo lists the root's children from the top down.
  const order = [...tree.stdout.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => String(Number.parseInt(m[1], 16))).reverse();
  return ids.filter((id) => order.includes(id)).sort((a, b) => order.indexOf(a) - order.indexOf(b));
}

/** The X window that has the keyboard focus, as xdotool reports it. */
async function focusedWindow() {
  return xdotool('getwindowfocus', '-f');
}

describe('alerts in the desktop window', () => {
  let home;
  let dataDir;
  const cleanups = [];

  beforeEach((context) => {
    screenshotOnFailure(context);
    home = makeShellHome();
    dataDir = mkdtempSync(join(tmpdir(), 'brenvar-alerts-'));
  });
  afterEach(async () => {
    for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
    home.remove();
    rmSync(dataDir, { recursive: true, force: true });
  });

  async function startAgentWindow(summary, shellHome = home) {
    const inspectorPort = await freePort();
    const mcp = await startMcpServer({ dataDir, env: { ...shellHome.env, ...WINDOW_ENV, ...pageScriptEnv(inspectorPort) } });
    cleanups.push(() => mcp.close());
    await mcp.webReady();
    await mcp.initialize();
    const call = mcp.callFeedback({ project_directory: PROJECT, summary, timeout: 600 }, 180000);
    call.catch(() => {}); // ends with the server when the test does not answer it
    const windowId = await findWindow(60000);
    const pid = Number(await xdotool('getwindowpid', windowId));
    cleanups.push(() => endProcess(pid));
    await waitForWindowText(windowId, /已連接/, 40000);
    const page = await connectPageScript(inspectorPort, 60000);
    cleanups.push(() => page.close());
    const click = (selector) => clickControl(windowId, page, selector);
    return { mcp, call, windowId, pid, click, page };
  }

  it('a new session behind another window notifies once, and the notification raises the window', async () => {
    const service = await startNotificationService();
    cleanups.push(() => service.stop());
    const { mcp, call, windowId, click, page } = await startAgentWindow('# First step\n\nDone with the first step.');

    await click(SETTINGS_TAB);
    await click('#notificationToggle');
    const settings = await waitForWindowText(windowId, /已授權[\s\S]*視窗失去焦點時/);
    expect(settings).toContain('發送測試通知');
    await look(windowId, 'alerts-notification-settings');

    // Answer the first call; the agent calls again while another window has the focus.
    await click(WORK_TAB);
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+i');
    await xdotool('type', '--window', windowId, '--delay', 20, 'Next.');
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
    expect((await call).result.content[0].text).toBe('Next.');

    // Another program's window over ours takes the keyboard.
    const other = startProcess('xmessage', ['-geometry', '500x300+700+400', 'another program']);
    cleanups.push(() => other.stop());
    const otherId = (await xdotool('search', '--sync', '--onlyvisible', '--name', '^xmessage$')).split('\n')[0];
    await xdotool('windowactivate', otherId).catch(() => xdotool('windowfocus', otherId));
    await xdotool('windowfocus', '--sync', otherId);
    expect(await focusedWindow()).not.toBe(windowId);

    const second = mcp.callFeedback({ project_directory: PROJECT, summary: '# Second step\n\nDone.', timeout: 600 }, 180000);
    second.catch(() => {});
    const shown = await service.waitFor((r) => r.call === 'Notify', 'a notification for the new session');
    expect(shown).toMatchObject({ summary: 'Lumeno - 新會話', body: `準備就緒: ${PROJECT}` });
    expect(shown.actions).toContain('default');
    // A click within the five seconds the page keeps it open.
    service.invoke(shown.id, 'default');
    for (let i = 0; i < 40 && await focusedWindow() !== windowId; i++) await sleep(250);
    expect(await focusedWindow(), JSON.stringify(service.records)).toBe(windowId);
    expect(await stackingOrder([windowId, otherId])).toEqual([otherId, windowId]);
    // Later reports of the same session must not notify again, also while the
    // window is behind the other one again (where a new session would notify).
    await xdotool('windowfocus', '--sync', otherId);
    expect(await focusedWindow()).not.toBe(windowId);
    // The canary: the
    // page asks for the session's status, and once the answer is handled it
    // sends a test notification down the same way a second one would go.
    await page.evaluate(`(() => {
      const sockets = window.feedbackApp.webSocketManager;
      const socket = sockets.websocket;
      socket.addEventListener('message', function answered(event) {
        if (!/^(status_update|session_updated)$/.test(JSON.parse(event.data).type)) return;
        socket.removeEventListener('message', answered);
        setTimeout(() => window.feedbackApp.notificationManager.testNotification(), 0);
      });
      return sockets.requestSessionStatus();
    })()`);
    await service.waitFor((r) => r.call === 'Notify' && r.summary === '測試通知', 'the canary\'s test notification');
    expect(service.notifications().map((n) => n.summary)).toEqual(['Lumeno - 新會話', '測試通知']);
    await look(windowId, 'alerts-window-raised');
  }, 300000);

  it('a sound uploaded in the settings tab is still there after the server and the window restart', async () => {
    const sound = wavFile(2205);
    const file = join(dataDir, 'doorbell-alerts.wav');
    writeFileSync(file, sound);
    const { mcp, pid, windowId, click } = await startAgentWindow('# Sounds\n\nPick a sound.');

    await click(SETTINGS_TAB);
    await click('#audioNotificationEnabled');
    await click('#audioUploadButton');
    await sleep(2000); // the desktop's file chooser opens
    await xdotool('key', '--clearmodifiers', 'ctrl+l');
    await xdotool('type', '--delay', 20, file);
    await sleep(500); // the chooser completes the typed path first
    await xdotool('key', 'Return');
    await sleep(1500); // the name dialog proposes the file's name, selected
    await look(windowId, 'alerts-sound-name-dialog');
    await xdotool('key', '--window', windowId, 'Return');
    await waitForWindowText(windowId, /doorbell-alerts\s*建立於: .+ \| 格式: audio\/(x-)?wav/);
    await look(windowId, 'alerts-sound-uploaded');

    const saved = await (await fetch(`${mcp.address}/api/load-settings?lang=zh-TW`)).json();
    expect(saved.customAudios.map((s) => s.name)).toEqual(['doorbell-alerts']);
    expect(Buffer.from(saved.customAudios[0].data, 'base64').equals(sound)).toBe(true);
    expect(saved.audioNotificationEnabled).toBe(true);

    // Both programs go; the next agent's window, on a home of its own, shows the sound.
    await mcp.close();
    expect(await processEnds(pid, 15000)).toBe(true);
    const freshHome = makeShellHome();
    cleanups.push(() => freshHome.remove());
    const again = await startAgentWindow('# Again\n\nStill there?', freshHome);
    await again.click(SETTINGS_TAB);
    const settings = await waitForWindowText(again.windowId, /自訂音效\s*doorbell-alerts\s*建立於/);
    expect(settings).not.toContain('尚未上傳任何自訂音效');
    await look(again.windowId, 'alerts-sound-after-restart');
  }, 300000);
});
