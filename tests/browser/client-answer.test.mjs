import { describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';
import { SESSION, noticeTexts, runUntil } from './support/client-page.mjs';

describe('answering a session', () => {
  const ui = useBrowser();

  it('shows the new session, sends the typed answer on Ctrl+Enter and locks the form when it is confirmed', async () => {
    const { backend, page } = await ui.client();
    await backend.waitForMessage('get_status');
    await page.clock.runFor(1000);
    // The page was rendered for the session, so it has shown it already
    // (and again when the server announced it to the new page); the new
    // session must draw it once more.
    const refreshes = () => backend.requests.filter((r) => r.path === '/api/current-session').length;
    const shown = refreshes();
    expect(shown).toBeGreaterThanOrEqual(1);
    await page.evaluate(() => { document.getElementById('combinedSummaryContent').textContent = ''; });

    backend.send({
      type: 'session_updated', action: 'new_session_created',
      session_info: { session_id: SESSION.session_id, project_directory: SESSION.project_directory },
    });
    await runUntil(page, () => [...document.querySelectorAll('body > .message')]
      .some((el) => el.textContent === '已建立新的 MCP 會話，頁面將自動更新'));
    await runUntil(page, () => !!document.querySelector('#combinedSummaryContent table'));
    expect(refreshes()).toBe(shown + 1);

    const summary = page.locator('#combinedSummaryContent');
    expect(await summary.locator('h2').textContent()).toBe('Work done');
    expect(await summary.locator('td').first().textContent()).toBe('app.js');
    expect(await summary.locator('script').count()).toBe(0);
    expect(await summary.locator('[onclick]').count()).toBe(0);
    expect(await page.evaluate(() => window.injected)).toBeUndefined();
    expect(await page.evaluate(() => document.querySelector('title').textContent)).toBe('Lumeno - demo');

    await page.fill('#combinedFeedbackText', '  Looks good, ship it.  ');
    await page.press('#combinedFeedbackText', 'Control+Enter');
    const submitted = await backend.waitForMessage('submit_feedback');
    expect(submitted).toEqual({
      type: 'submit_feedback', feedback: 'Looks good, ship it.', images: [],
      settings: { image_size_limit: 0, enable_base64_detail: false }, session_id: SESSION.session_id,
      // What the history keeps of it, should the backend take it.
      user_message: expect.objectContaining({ type: 'feedback', content: 'Looks good, ship it.', submission_method: 'manual' }),
    });
    expect(await page.isDisabled('#combinedFeedbackText')).toBe(true);

    // The backend confirms, then reports the new status right behind it.
    backend.send({ type: 'feedback_received', messageCode: 'session.feedbackSubmitted' });
    backend.send({ type: 'status_update', status_info: { status: 'feedback_submitted', session_id: SESSION.session_id } });
    await runUntil(page, () => document.getElementById('submitBtn').className === 'btn btn-success');
    expect(await page.textContent('#submitBtn')).toBe('已提交');
    expect(await page.isDisabled('#submitBtn')).toBe(true);
    expect(await noticeTexts(page)).toContain('回饋提交成功');
    expect(await summary.textContent()).toBe('✅ 已送出反饋，等待下次 MCP 調用...');
    await page.clock.runFor(100);
    expect(await page.textContent('#combinedFeedbackStatusIndicator .status-title')).toBe('✅ 回饋已提交');
    expect(page.errors).toEqual([]);
  });

  it('sends an answer given while the connection was lost right after it reconnects', async () => {
    const { backend, page } = await ui.client();
    await backend.waitForMessage('get_status');

    // The page logs each refused socket as an error: here they are the test's own doing.
    ui.allowConsoleErrors(/^❌ WebSocket 錯誤/);
    backend.refuseSockets = true;
    backend.closeSockets(4000, 'lost');
    await page.waitForFunction(() => document.getElementById('connectionIndicator').className.includes('reconnecting'));

    await page.fill('#combinedFeedbackText', 'answer written offline');
    await page.click('#submitBtn');
    expect(await noticeTexts(page)).toContain('WebSocket 連接中，回饋將在連接就緒後自動提交...');
    expect(backend.received('submit_feedback')).toEqual([]);

    backend.refuseSockets = false;
    await page.clock.runFor(60000);
    const sent = await backend.waitForMessage('submit_feedback');
    expect(sent.feedback).toBe('answer written offline');
    expect(backend.sockets).toHaveLength(1);
    expect(page.errors).toEqual([]);
  });
});
