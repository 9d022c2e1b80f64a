import { describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';
import { runUntil } from './support/client-page.mjs';

describe('connection indicator and language', () => {
  const ui = useBrowser();

  it('goes through connecting, connected and reconnecting, then gives up with a notice after five attempts', async () => {
    const { backend, page } = await ui.client();
    await backend.waitForMessage('get_status');
    await runUntil(page, () => document.getElementById('connectionIndicator').className === 'connection-indicator connected');
    expect(await page.textContent('#connectionText')).toBe('已連接');

    // The page logs each refused socket as an error: here they are the test's own doing.
    ui.allowConsoleErrors(/^❌ WebSocket 錯誤/);
    backend.refuseSockets = true;
    backend.closeSockets(4000, 'lost');
    await runUntil(page, () => document.getElementById('connectionIndicator').className === 'connection-indicator reconnecting');
    expect(await page.textContent('#connectionText')).toBe('重連中... (第1次)');

    await runUntil(page, () => [...document.querySelectorAll('body > .message')]
      .some((el) => el.textContent === 'WebSocket 連接失敗，請刷新頁面重試'), { step: 500, limit: 120000 });

    const classes = await page.evaluate(() => window.__indicatorClasses.map((c) => c.replace('connection-indicator ', '')));
    const distinct = classes.filter((c, i) => c !== classes[i - 1]);
    expect(distinct.slice(0, 2)).toEqual(['connecting', 'connected']);
    expect(distinct.slice(2)).toContain('reconnecting');
    expect(distinct.slice(2)).not.toContain('connected');
    const refused = backend.requests.filter((r) => r.path === '/ws' && r.refused);
    expect(refused).toHaveLength(5);
    expect(page.errors).toEqual([]);
  });

  it('re-translates the page when the language is switched in the settings', async () => {
    const { backend, page } = await ui.client();
    await backend.waitForMessage('get_status');
    expect(await page.textContent('.tab-button[data-tab="settings"]')).toBe('⚙️ 設定');
    await page.evaluate(() => window.feedbackApp.refreshPageContent());
    await page.waitForSelector('#combinedSummaryContent table');
    await runUntil(page, () => document.getElementById('connectionText').textContent === '已連接');

    await page.click('.tab-button[data-tab="settings"]');
    await page.selectOption('#settingsLanguageSelect', 'en');
    await runUntil(page, () => document.documentElement.lang === 'en');

    expect(await page.textContent('.tab-button[data-tab="settings"]')).toBe('⚙️ Settings');
    expect(await page.textContent('label[for="combinedFeedbackText"]')).toBe('💬 Your feedback');
    expect(await page.getAttribute('#combinedFeedbackText', 'placeholder')).toMatch(/^Type your feedback here/);
    expect(await page.getAttribute('#autoCloseToggle', 'aria-label')).toBe('Close after submitting');
    await runUntil(page, () => document.querySelector('#combinedFeedbackStatusIndicator .status-title').textContent === '⏳ Waiting for feedback');
    expect(await page.textContent('#submitBtn')).toBe('Submit feedback');
    // Texts that scripts write are not reset to their page defaults.
    expect(await page.textContent('#combinedSummaryContent h2')).toBe('Work done');
    expect(await page.textContent('#connectionText')).toBe('Connected');

    const save = await backend.waitForRequest((r) => r.method === 'POST' && r.path === '/api/save-settings' && r.body?.language === 'en');
    expect(save.query.lang).toBe('en');
    expect(page.errors).toEqual([]);
  });
});
