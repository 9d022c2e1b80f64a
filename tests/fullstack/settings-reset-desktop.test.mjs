// "Reset all settings" in the real window, as a person meets it: the box the
// window draws asks first, the preferences go back to their defaults, and
// what the person made (saved prompts, an uploaded sound) is still there when
// the server and the window start again on the same data folder. The page's
// language and its language select agree after the restart. The confirm box
// of an English page has English buttons.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { screenshot, screenshotOnFailure } from './support/desktop.mjs';
import { freePort, startMcpServer } from './support/mcp-client.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { connectPageScript, pageScriptEnv } from './support/page-script.mjs';
import { clickControl, endProcess, findWindow, processEnds, waitForWindowText, xdotool } from './support/x-window.mjs';
import { wavFile } from './support/sounds.mjs';

const PROJECT = '/tmp/brenvar-fullstack/reset-project';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const SETTINGS_TAB = '.tab-button[data-tab="settings"]';

const PROMPTS = [
  { id: 'prompt_1_1767225600000', name: 'Carry on with tests', content: 'Carry on, and test each fault you fix.',
    createdAt: '2026-01-01T00:00:00.000Z', lastUsedAt: null, isAutoSubmit: false },
  { id: 'prompt_2_1767225600001', name: 'Explain the change', content: 'Explain why, not what.',
    createdAt: '2026-01-01T00:00:01.000Z', lastUsedAt: null, isAutoSubmit: false },
];

const SOUND = {
  id: 'custom_1767225600000', name: 'reset-doorbell', data: wavFile(2205).toString('base64'),
  mimeType: 'audio/wav', createdAt: '2026-01-01T00:00:00.000Z', isDefault: false,
};

// What the page shows as its language, three ways.
const LANGUAGE_STATE = `({
  select: document.getElementById('settingsLanguageSelect').value,
  i18n: window.i18nManager.getCurrentLanguage(),
  html: document.documentElement.lang,
})`;

describe('reset of all settings in the desktop window', () => {
  let dataDir;
  const cleanups = [];

  beforeEach((context) => {
    screenshotOnFailure(context);
    dataDir = mkdtempSync(join(tmpdir(), 'brenvar-reset-'));
  });
  afterEach(async () => {
    for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
    rmSync(dataDir, { recursive: true, force: true });
  });

  // A server on the shared data folder, a call, and its window on a home of its own.
  async function startAgentWindow(seed) {
    const home = makeShellHome();
    cleanups.push(() => home.remove());
    const inspectorPort = await freePort();
    const mcp = await startMcpServer({
      dataDir,
      env: {
        ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...pageScriptEnv(inspectorPort),
        BRENVAR_LOG: 'warn,Brenvar=info',  // the window's record of the boxes it draws
      },
    });
    cleanups.push(() => mcp.close());
    await mcp.webReady();
    await mcp.initialize();
    if (seed) {
      const saved = await fetch(`${mcp.address}/api/save-settings`, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(seed),
      });
      expect(saved.ok).toBe(true);
    }
    const call = mcp.callFeedback({ project_directory: PROJECT, summary: '# Settings\n\nThe step is done.', timeout: 600 }, 180000);
    call.catch(() => {}); // ends with the server
    const windowId = await findWindow(60000);
    const pid = Number(await xdotool('getwindowpid', windowId));
    cleanups.push(() => endProcess(pid));
    await waitForWindowText(windowId, /The step is done\./, 40000);
    const page = await connectPageScript(inspectorPort, 60000);
    cleanups.push(() => page.close());
    return { mcp, windowId, pid, page };
  }

  const storedSettings = async (mcp) => (await fetch(`${mcp.address}/api/load-settings`)).json();

  it('keeps two saved prompts and a custom sound through the reset and a restart', async () => {
    const first = await startAgentWindow({
      language: 'en', layoutMode: 'combined-horizontal', autoClose: true,
      promptSettings: { prompts: PROMPTS, lastUsedPromptId: null, promptCounter: 2 },
      customAudios: [SOUND], selectedAudioId: SOUND.id, audioNotificationEnabled: true,
    });
    await clickControl(first.windowId, first.page, SETTINGS_TAB);
    await waitForWindowText(first.windowId, /Carry on with tests[\s\S]*Explain the change[\s\S]*reset-doorbell/);

    await clickControl(first.windowId, first.page, '#resetSettingsBtn');
    // The window's own confirm box has the keyboard; Return is its OK.
    await sleep(1500);
    await screenshot('settings-reset-confirm');  // shows "Cancel" and "OK"
    expect(first.mcp.proc.stderr).toContain("the page's confirm box, buttons: Cancel | OK");
    await xdotool('key', 'Return');

    let stored;
    for (let i = 0; i < 40; i++) {
      stored = await storedSettings(first.mcp);
      if (stored.layoutMode === 'combined-vertical') break;
      await sleep(250);
    }
    expect(stored).toMatchObject({ layoutMode: 'combined-vertical', autoClose: false, audioNotificationEnabled: false });
    expect(stored.promptSettings.prompts.map((p) => p.name)).toEqual(PROMPTS.map((p) => p.name));
    expect(stored.customAudios).toEqual([SOUND]);
    const afterReset = await first.page.evaluate(LANGUAGE_STATE);
    expect(afterReset.select).toBe(stored.language);
    expect(afterReset).toEqual({ select: afterReset.select, i18n: afterReset.select, html: afterReset.select });
    await screenshot('settings-reset-done');

    // Both programs go; the next agent's window, on a home of its own, starts from the backend's record.
    await first.mcp.close();
    expect(await processEnds(first.pid, 15000)).toBe(true);
    const again = await startAgentWindow(null);
    await clickControl(again.windowId, again.page, SETTINGS_TAB);
    await waitForWindowText(again.windowId, /Carry on with tests[\s\S]*Explain the change[\s\S]*reset-doorbell/);
    const restarted = await again.page.evaluate(LANGUAGE_STATE);
    expect(restarted).toEqual({ select: stored.language, i18n: stored.language, html: stored.language });
    const listed = await again.page.evaluate(`document.getElementById('promptSettingsList').textContent`);
    expect(listed).toContain('Carry on with tests');
    expect(listed).toContain('Explain the change');
    await screenshot('settings-reset-after-restart');
  }, 300000);
});
