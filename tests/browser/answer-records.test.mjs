// What the page records and shows around an answer, against the scripted
// backend answering as the real server does: a refused answer leaves no
// record anywhere, a waiting report leaves the summary being answered on
// screen, and each event says its notice once with its numbers filled in.
import { describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';
import { SESSION, noticeTexts, runUntil } from './support/client-page.mjs';

const WAITING = { ...SESSION, status: 'waiting' };

const summaryShown = () => !!document.querySelector('#combinedSummaryContent table') &&
  !document.querySelector('#combinedSummaryContent .summary-status-banner');

describe('answers, reconnects and notices', () => {
  const ui = useBrowser();

  it('a refused answer leaves no user message in the page or the backend; a taken one is kept under its session', async () => {
    let refuse = true;
    const { backend, page } = await ui.client({ backend: {
      sessionStatus: WAITING,
      onMessage(message, ws, server) {
        if (message.type !== 'submit_feedback') return;
        if (refuse) {
          server.send({ type: 'notification', code: 'session.expired', messageCode: 'session.expired', params: {}, message: 'ended', severity: 'error' }, ws);
          server.send({ type: 'status_update', status_info: WAITING }, ws);
        } else {
          server.send({ type: 'feedback_received', messageCode: 'session.feedbackSubmitted', session_id: message.session_id, user_message: message.user_message }, ws);
        }
      },
    } });
    await runUntil(page, summaryShown);
    const messages = () => page.evaluate(() => window.feedbackApp.sessionManager.dataManager.getCurrentSession().user_messages ?? []);

    await page.fill('#combinedFeedbackText', 'first try');
    await page.click('#submitBtn');
    const refused = await backend.waitForMessage('submit_feedback');
    expect(refused.user_message).toMatchObject({ content: 'first try', submission_method: 'manual' });
    await runUntil(page, () => window.feedbackApp.uiManager.getFeedbackState() === 'waiting_for_feedback');
    await page.clock.runFor(500);
    expect(await messages()).toEqual([]);
    expect(backend.requests.filter((r) => r.path === '/api/add-user-message')).toEqual([]);
    const saved = backend.requests.filter((r) => r.path === '/api/save-session-history');
    expect(saved.flatMap((r) => r.body.sessions.flatMap((s) => s.user_messages ?? []))).toEqual([]);

    refuse = false;
    await page.fill('#combinedFeedbackText', 'second try');
    await page.click('#submitBtn');
    await runUntil(page, () => window.feedbackApp.uiManager.getFeedbackState() === 'feedback_submitted');
    const taken = backend.received('submit_feedback')[1];
    expect(taken.session_id).toBe(SESSION.session_id);
    expect(await messages()).toEqual([taken.user_message]);
    expect(backend.requests.filter((r) => r.path === '/api/add-user-message')).toEqual([]);
    expect(page.errors).toEqual([]);
  });

  it('after a reconnect the waiting report leaves the summary, and the reconnect names its attempt', async () => {
    const { backend, page } = await ui.client({ backend: { sessionStatus: WAITING } });
    await runUntil(page, summaryShown);

    backend.refuseSockets = true;
    backend.closeSockets(4000, 'lost');
    await runUntil(page, () => document.getElementById('connectionIndicator').className.includes('reconnecting'));
    // Both indicators name the same attempt, read at one moment.
    const texts = await page.evaluate(() => [document.getElementById('connectionText').textContent,
      document.querySelector('#connectionStatusMinimal .status-text').textContent]);
    expect(texts[0]).toMatch(/^重連中\.\.\. \(第\d次\)$/);
    expect(texts[1]).toBe(texts[0]);
    backend.refuseSockets = false;
    await page.clock.runFor(60000);
    await runUntil(page, () => document.getElementById('connectionIndicator').className === 'connection-indicator connected');
    // The page shows this session already, so the server reports its status.
    await expect.poll(() => backend.received('get_status').length, { timeout: 10000 }).toBeGreaterThanOrEqual(2);
    await expect.poll(() => backend.frames.filter((f) => f.direction === 'out' && f.message?.type === 'status_update').length,
      { timeout: 10000 }).toBeGreaterThanOrEqual(1);
    await page.clock.runFor(1000);
    expect(await page.evaluate(summaryShown)).toBe(true);
    expect(await page.textContent('#combinedSummaryContent h2')).toBe('Work done');
    expect(page.errors).toEqual([]);
  }, 90000);

  it('a new session says so once', async () => {
    const { backend, page } = await ui.client({ backend: { sessionStatus: WAITING } });
    await runUntil(page, summaryShown);
    backend.send({
      type: 'session_updated', action: 'new_session_created', messageCode: 'session.created',
      session_info: { session_id: 'sess-2', project_directory: SESSION.project_directory }, project_directory: SESSION.project_directory,
    });
    await runUntil(page, () => [...document.querySelectorAll('body > .message')]
      .some((el) => el.textContent === '已建立新的 MCP 會話，頁面將自動更新'));
    await page.clock.runFor(600);
    expect((await noticeTexts(page)).filter((text) => text === '已建立新的 MCP 會話，頁面將自動更新')).toHaveLength(1);
    expect(page.errors).toEqual([]);
  });
});
