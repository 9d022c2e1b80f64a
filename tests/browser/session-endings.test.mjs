// How the page shows the end of a session and a refused answer: against the
// scripted backend for each kind of refusal, and against the real server for
// end task and a call the agent cancels.
import { tmpdir } from 'node:os';
import { describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';
import { SESSION, noticeTexts, runUntil } from './support/client-page.mjs';

/** Every display of the session's state, as the user reads it. */
function statusDisplays(page) {
  return page.evaluate(() => {
    const text = (selector) => document.querySelector(selector)?.textContent.trim();
    return {
      banner: text('#combinedSummaryContent'),
      indicator: text('#combinedFeedbackStatusIndicator .status-title'),
      indicatorMessage: text('#combinedFeedbackStatusIndicator .status-message'),
      button: text('#submitBtn'),
      buttonLocked: document.getElementById('submitBtn').disabled,
      textLocked: document.getElementById('combinedFeedbackText').disabled,
      uploadLocked: document.getElementById('combinedImageUploadArea').classList.contains('disabled'),
      card: text('#currentSessionCard .status-badge'),
      statistics: text('#sessionStatusText'),
      state: window.feedbackApp.uiManager.getFeedbackState(),
    };
  });
}

const ui = useBrowser();

describe('a refused answer, from the scripted backend', () => {
  // The backend refuses, then reports the session's status right behind it.
  it.each([
    { title: 'an ended session, in English', locale: 'en', refusal: { messageCode: 'session.timedOut', message: 'timed out' }, status: 'timeout',
      notice: 'This session timed out and the agent no longer waits; the answer was not sent', state: 'session_ended', textLocked: true },
    { title: 'an invalid answer, in Chinese', locale: 'zh-TW', refusal: { messageCode: 'error.invalidInput', message: 'bad images' }, status: 'waiting',
      notice: '輸入無效', state: 'waiting_for_feedback', textLocked: false },
  ])('$title shows its message and the form leaves processing', async ({ locale, refusal, status, notice, state, textLocked }) => {
    const { backend, page } = await ui.client({
      backend: {
        onMessage: (message, socket, server) => {
          if (message.type !== 'submit_feedback') return;
          server.send({ type: 'notification', code: refusal.messageCode, params: {}, severity: 'error', ...refusal }, socket);
          server.send({ type: 'status_update', status_info: { status, session_id: SESSION.session_id } }, socket);
        },
      },
      locale,
    });
    await backend.waitForMessage('get_status');
    await page.fill('#combinedFeedbackText', 'my answer');
    await page.click('#submitBtn');
    await backend.waitForMessage('submit_feedback');
    await runUntil(page, () => window.feedbackApp.uiManager.getFeedbackState() !== 'processing');
    expect(await noticeTexts(page)).toContain(notice);
    await page.clock.runFor(200);
    const shown = await statusDisplays(page);
    expect(shown.state).toBe(state);
    expect(shown.textLocked).toBe(textLocked);
    expect(await page.inputValue('#combinedFeedbackText')).toBe('my answer');
    expect(page.errors).toEqual([]);
  });
});

describe('the end of a session, from the real server', () => {
  let server;
  let page;

  async function startServer(args) {
    server = await ui.startRealServer(args);
    return server.url;  // with the access key
  }

  async function openReadyPage(url) {
    page = await ui.openPage({ context: { locale: 'zh-TW' } });
    await page.goto(`${url}/`);
    await expect.poll(() => page.evaluate(() => {
      const manager = window.feedbackApp && window.feedbackApp.webSocketManager;
      return Boolean(manager && manager.isReady() && document.title.startsWith('Lumeno - '));
    }), { timeout: 15000 }).toBe(true);
    await expect.poll(() => page.evaluate(() => window.feedbackApp.uiManager.getFeedbackState()), { timeout: 5000 })
      .toBe('waiting_for_feedback');
  }

  it('end task leaves every status display agreeing that the session ended, and a later answer is refused', async () => {
    await openReadyPage(await startServer(['serve', '--demo']));
    await page.fill('#combinedFeedbackText', 'written before the end');
    await page.click('#endTaskBtn');
    await expect.poll(() => statusDisplays(page), { timeout: 5000 }).toEqual({
      banner: '✅ 會話已完成',
      indicator: '⏹️ 會話已結束',
      indicatorMessage: '已完成 · 不再接受回覆，請等待下次 MCP 調用',
      button: '會話已結束',
      buttonLocked: true,
      textLocked: true,
      uploadLocked: true,
      card: '已完成',
      statistics: '已完成',
      state: 'session_ended',
    });

    // The keyboard still submits; the server refuses and the form stays ended.
    await page.keyboard.press('Control+Enter');
    await expect.poll(() => noticeTexts(page), { timeout: 5000 })
      .toContain('任務已結束，回覆不會送達任何代理；請等待下次 MCP 調用');
    await expect.poll(() => page.evaluate(() => window.feedbackApp.uiManager.getFeedbackState()), { timeout: 5000 })
      .toBe('session_ended');
    expect(page.errors, server.log()).toEqual([]);
  });

  it('a call the agent cancels locks the form, and a later answer is refused', async () => {
    const url = await startServer(['mcp']);
    const { send } = server;
    send({ id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '1' } } });
    send({ method: 'notifications/initialized' });
    send({ id: 2, method: 'tools/call', params: { name: 'interactive_feedback', arguments: { project_directory: tmpdir(), summary: '# Waiting' } } });
    await openReadyPage(url);
    await page.fill('#combinedFeedbackText', 'typed while the agent gave up');

    send({ method: 'notifications/cancelled', params: { requestId: 2, reason: 'Request timed out' } });
    await expect.poll(() => statusDisplays(page), { timeout: 5000 }).toMatchObject({
      banner: '⏹️ 會話已結束（已取消），等待下次 MCP 調用...',
      indicatorMessage: '已取消 · 不再接受回覆，請等待下次 MCP 調用',
      button: '會話已結束',
      buttonLocked: true,
      textLocked: true,
      card: '已取消',
      state: 'session_ended',
    });
    await page.keyboard.press('Control+Enter');
    await expect.poll(() => noticeTexts(page), { timeout: 5000 }).toContain('代理已取消這次請求，回覆未送出');
    expect(page.errors, server.log()).toEqual([]);
  });
});
