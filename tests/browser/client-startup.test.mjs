import { describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';
import { noticeTexts, runUntil } from './support/client-page.mjs';

describe('client start-up', () => {
  const ui = useBrowser();

  it('asks for translations and settings once each, then opens the socket with its language and asks for the status', async () => {
    const { backend, page } = await ui.client({ locale: 'en-US' });
    await backend.waitForMessage('get_status');

    const order = backend.requests
      .filter((r) => ['/api/translations', '/api/load-settings', '/ws'].includes(r.path))
      .map((r) => `${r.method} ${r.path}`);
    // The page asks for the translations and the settings side by side while
    // its scripts load; the start takes those answers rather than asking again.
    expect(order.slice(0, 2).sort()).toEqual(['GET /api/load-settings', 'GET /api/translations']);
    expect(order.slice(2)).toEqual(['UPGRADE /ws']);
    expect(backend.requests.find((r) => r.path === '/api/load-settings').query).toEqual({ lang: 'en' });
    expect(backend.requests.find((r) => r.path === '/ws').query).toEqual({ lang: 'en' });

    expect(await page.evaluate(() => window.feedbackApp === window.Lumeno.app && window.feedbackApp.sessionId)).toBe('sess-1');
    expect(await page.textContent('.tab-button[data-tab="settings"]')).toBe('⚙️ Settings');
    expect(page.errors).toEqual([]);
  });
  it('shows the session it was rendered for without waiting for a message about it', async () => {
    const { backend, page } = await ui.client({ backend: { answerStatus: false } });
    await runUntil(page, () => !!document.querySelector('#combinedSummaryContent table'));
    expect(await page.textContent('#combinedSummaryContent h2')).toBe('Work done');
    expect(await page.isDisabled('#combinedFeedbackText')).toBe(false);
    // The backend has told the page nothing of the session.
    const told = backend.frames.filter((f) => f.direction === 'out').map((f) => f.message.type);
    expect(told.filter((type) => type !== 'connection_established' && type !== 'pong')).toEqual([]);
    // Asked for once, while the scripts loaded, beside the translations and
    // the settings: the start took that answer instead of asking again.
    const asked = backend.requests.map((r) => r.path).filter((path) => ['/api/current-session', '/static/js/bundle/client.js', '/ws'].includes(path));
    expect(asked.filter((path) => path === '/api/current-session')).toHaveLength(1);
    expect(asked.indexOf('/api/current-session')).toBeLessThan(asked.indexOf('/ws'));
    expect(page.errors).toEqual([]);
  });

  it('asks for no session when it was rendered without one, and warns of nothing', async () => {
    const { backend, page } = await ui.client({ backend: { sessionId: '', sessionStatus: { status: 'no_session', message: 'no session is open' } } });
    await backend.waitForMessage('get_status');
    await page.clock.runFor(1000);
    expect(backend.requests.filter((r) => r.path === '/api/current-session')).toEqual([]);
    expect(await noticeTexts(page)).toEqual(['WebSocket 連接已建立']);
    expect(await page.textContent('#combinedSummaryContent')).toBe('載入中...');
  });
});
