import { afterEach, describe, expect, it, vi } from 'vitest';
import { flush, notices, startApp } from './support/feedback-app.mjs';
import { loadClient, mainPageInlineScripts } from './support/load-client.mjs';

const NOW_SECONDS = Date.UTC(2026, 0, 1) / 1000; // the fake clock's start

let client;
afterEach(() => client?.close());

function start(options) {
  client = startApp(options);
  const { app, document } = client;
  const textarea = document.getElementById('combinedFeedbackText');
  return { ...client, textarea, state: () => app.uiManager.getFeedbackState() };
}

function fakeSessionManager(current = null) {
  return {
    updateStatusInfo: vi.fn(),
    updateCurrentSession: vi.fn(),
    getCurrentSessionData: vi.fn(() => current),
    dataManager: { addUserMessage: vi.fn(), addSessionToHistory: vi.fn(), loadFromServer: vi.fn() },
  };
}

const image = { name: 'shot.png', size: 3, type: 'image/png', data: 'AAAA', timestamp: 1 };

function fakeImageHandler(images = []) {
  return { imageSizeLimit: 1048576, enableBase64Detail: true, getImages: () => [...images], clearImages: vi.fn() };
}

describe('submitting feedback', () => {
  it.each([
    { title: 'trimmed text', text: '  looks good \n', images: [], feedback: 'looks good' },
    { title: 'an image and no text', text: '   ', images: [image], feedback: '' },
  ])('sends $title with the images and feedback settings, then locks the form', ({ text, images, feedback }) => {
    const { app, ws, textarea, state, document } = start();
    app.imageHandler = fakeImageHandler(images);
    textarea.value = text;
    app.submitFeedback();
    expect(ws.sent).toEqual([{
      type: 'submit_feedback', feedback, images, settings: { image_size_limit: 1048576, enable_base64_detail: true },
    }]);
    expect(state()).toBe('processing');
    expect(ws.stopSessionTimeout).toHaveBeenCalled();
    // The images go only once the backend has accepted the answer.
    expect(app.imageHandler.clearImages).not.toHaveBeenCalled();
    expect(textarea.value).toBe(text);
    expect(textarea.disabled).toBe(true);
    expect(document.getElementById('submitBtn').disabled).toBe(false);
  });

  it('names the session it answers once one is known', () => {
    const { app, ws, textarea } = start();
    app.currentSessionId = 'sess-7';
    textarea.value = 'ok';
    app.submitFeedback();
    expect(ws.sent[0]).toMatchObject({ type: 'submit_feedback', feedback: 'ok', session_id: 'sess-7' });
  });

  it('without an image handler sends no images and a zero limit', () => {
    const { app, ws, textarea } = start();
    textarea.value = 'ok';
    app.submitFeedback();
    expect(ws.sent[0].images).toEqual([]);
    expect(ws.sent[0].settings).toEqual({ image_size_limit: 0, enable_base64_detail: false });
  });

  it('refuses white space without images and sends nothing', () => {
    const { app, ws, textarea, state, document } = start();
    textarea.value = ' \n\t ';
    app.submitFeedback();
    expect(ws.sent).toEqual([]);
    expect(state()).toBe('waiting_for_feedback');
    expect(notices(document)).toEqual([{ type: 'warning', text: '請提供回饋文字或上傳圖片' }]);
  });

  // What the user wrote joins the history only with an answer the backend
  // took: the record rides on the answer, and the confirmation hands back
  // what was kept and under which session. A refusal leaves no trace.
  it.each([
    { method: 'manual', autoSubmit: null },
    { method: 'auto', autoSubmit: { isEnabled: true, stop: vi.fn() } },
  ])('sends the record of a $method answer with it and keeps it only once the backend has taken it', ({ method, autoSubmit }) => {
    const { app, ws, textarea, clock, state } = start();
    app.sessionManager = fakeSessionManager();
    const data = app.sessionManager.dataManager;
    data.userMessageRecord = vi.fn((entry) => ({ timestamp: 1, type: 'feedback', content: entry.content, submission_method: entry.submission_method }));
    data.keepUserMessage = vi.fn();
    app.autoSubmitManager = autoSubmit;
    app.currentSessionId = 's-1';
    textarea.value = 'answer';
    app.submitFeedback();
    const record = { timestamp: 1, type: 'feedback', content: 'answer', submission_method: method };
    expect(ws.sent[0]).toMatchObject({ type: 'submit_feedback', session_id: 's-1', user_message: record });
    expect(data.addUserMessage).not.toHaveBeenCalled();
    if (autoSubmit) expect(autoSubmit.stop).toHaveBeenCalled();

    app.handleWebSocketMessage({ type: 'notification', code: 'session.expired', messageCode: 'session.expired', message: 'ended', severity: 'error' });
    app.handleWebSocketMessage({ type: 'status_update', status_info: { status: 'waiting', session_id: 's-1' } });
    clock.tick(50);
    expect(state()).toBe('waiting_for_feedback');
    expect(data.keepUserMessage).not.toHaveBeenCalled();

    app.submitFeedback();
    app.handleWebSocketMessage({ type: 'feedback_received', messageCode: 'session.feedbackSubmitted', session_id: 's-1', user_message: record });
    expect(data.keepUserMessage).toHaveBeenCalledTimes(1);
    expect(data.keepUserMessage).toHaveBeenCalledWith('s-1', record);
  });

  it.each([
    { title: 'building the record fails', userMessageRecord: () => { throw new Error('history down'); } },
    { title: 'recording is off', userMessageRecord: () => null },
  ])('sends the answer without a record when $title', ({ userMessageRecord }) => {
    const { app, ws, textarea } = start();
    app.sessionManager = fakeSessionManager();
    app.sessionManager.dataManager.userMessageRecord = userMessageRecord;
    textarea.value = 'answer';
    app.submitFeedback();
    expect(ws.sent).toHaveLength(1);
    expect(ws.sent[0]).not.toHaveProperty('user_message');
  });

  it.each([
    { title: 'the socket is not open', breakSend: (ws) => { ws.send = () => false; } },
    { title: 'sending throws', breakSend: (ws) => { ws.send = () => { throw new Error('closed'); }; } },
  ])('returns to waiting with an error notice when $title, keeping the text', ({ breakSend }) => {
    const { app, ws, textarea, state, document } = start();
    breakSend(ws);
    textarea.value = 'try again';
    app.submitFeedback();
    expect(state()).toBe('waiting_for_feedback');
    expect(notices(document)).toEqual([{ type: 'error', text: '發送失敗，請重試' }]);
    expect(textarea.value).toBe('try again');
    expect(textarea.disabled).toBe(false);
  });

  it('a second submit after confirmation goes to the backend when connected', () => {
    const { app, ws, textarea } = start();
    app.uiManager.setFeedbackState('feedback_submitted');
    textarea.value = 'one more';
    app.submitFeedback();
    expect(ws.sent).toHaveLength(1);
  });
});

describe('submitting while the connection is not ready', () => {
  it.each([
    { state: 'feedback_submitted', text: 'x', notice: { type: 'warning', text: '回饋已提交，請等待下次 MCP 調用' }, kept: false },
    { state: 'processing', text: 'x', notice: { type: 'warning', text: '正在處理中，請稍候' }, kept: false },
    { state: 'waiting_for_feedback', text: '  ', notice: { type: 'warning', text: '請提供回饋文字或上傳圖片' }, kept: false },
    { state: 'waiting_for_feedback', text: 'later', notice: { type: 'info', text: 'WebSocket 連接中，回饋將在連接就緒後自動提交...' }, kept: true },
  ])('in $state with "$text": $notice.text', ({ state, text, notice, kept }) => {
    const { app, ws, textarea, document } = start();
    ws.ready = false;
    app.uiManager.setFeedbackState(state);
    textarea.value = text;
    app.submitFeedback();
    expect(ws.sent).toEqual([]);
    expect(notices(document)).toEqual([notice]);
    expect(app.pendingSubmission !== null).toBe(kept);
  });

  it('keeps only the latest answer and sends it as soon as a socket opens', () => {
    const { app, ws, textarea, state } = start();
    ws.open = false;
    textarea.value = 'first';
    app.submitFeedback();
    textarea.value = 'second';
    app.submitFeedback();
    ws.open = true; // open, connection_established not yet received
    ws.ready = false;
    app.handleWebSocketOpen();
    expect(ws.sent.map((m) => m.feedback)).toEqual(['second']);
    expect(app.pendingSubmission).toBeNull();
    expect(state()).toBe('processing');
    app.handleWebSocketOpen();
    expect(ws.sent).toHaveLength(1);
  });
});

describe('feedback received', () => {
  it.each([
    { title: 'a message code', message: { messageCode: 'session.feedbackSubmitted' }, notice: '回饋提交成功' },
    { title: 'a ready message', message: { message: 'Thanks!' }, notice: 'Thanks!' },
    { title: 'nothing', message: {}, notice: '回饋提交成功！' },
  ])('with $title locks the form, shows the notice and the banner, reloads the history', ({ message, notice }) => {
    const { app, clock, document, state } = start();
    app.sessionManager = fakeSessionManager();
    app.handleWebSocketMessage({ type: 'feedback_received', ...message });
    clock.tick(50);
    expect(state()).toBe('feedback_submitted');
    expect(app.uiManager.lastSubmissionTime).toBe(Date.UTC(2026, 0, 1));
    expect(document.getElementById('submitBtn').textContent).toBe('已提交');
    expect(notices(document)).toEqual([{ type: 'success', text: notice }]);
    for (const container of document.querySelectorAll('.ai-summary-content')) {
      expect(container.textContent).toBe('✅ 已送出反饋，等待下次 MCP 調用...');
    }
    expect(app.sessionManager.dataManager.loadFromServer).toHaveBeenCalledTimes(1);
  });
});

describe('images of a sent answer', () => {
  it.each([
    { title: 'accepted', reply: { type: 'feedback_received', messageCode: 'session.feedbackSubmitted' }, cleared: true },
    { title: 'refused as too large', reply: { type: 'notification', code: 400, severity: 'error', messageCode: 'feedbackLimits.textTooLong', params: { limit: '8 MiB' } }, cleared: false },
    { title: 'refused for an ended session', reply: { type: 'notification', code: 409, severity: 'error', message: 'session ended' }, cleared: false },
  ])('are cleared only when the answer is $title', ({ reply, cleared }) => {
    const { app, clock, textarea } = start();
    app.sessionManager = fakeSessionManager();
    app.imageHandler = fakeImageHandler([image]);
    textarea.value = 'see the picture';
    app.submitFeedback();
    app.handleWebSocketMessage(reply);
    clock.tick(50);
    expect(app.imageHandler.clearImages).toHaveBeenCalledTimes(cleared ? 1 : 0);
  });
});

describe('status reports', () => {
  // The banner and the form follow the session's status: a waiting session
  // keeps an answer that is on its way, every ending locks the form.
  it.each([
    // A waiting session keeps its summary on screen: the user is answering it.
    { status: 'waiting', from: 'processing', state: 'processing', banner: null, checks: 1 },
    { status: 'waiting', from: 'session_ended', state: 'waiting_for_feedback', banner: null, checks: 1 },
    { status: 'feedback_submitted', from: 'processing', state: 'feedback_submitted', banner: '✅ 已送出反饋，等待下次 MCP 調用...', checks: 0 },
    { status: 'completed', from: 'waiting_for_feedback', state: 'session_ended', banner: '✅ 會話已完成', checks: 0 },
    { status: 'timeout', from: 'processing', state: 'session_ended', banner: '⏹️ 會話已結束（已逾時），等待下次 MCP 調用...', checks: 0 },
    { status: 'cancelled', from: 'waiting_for_feedback', state: 'session_ended', banner: '⏹️ 會話已結束（已取消），等待下次 MCP 調用...', checks: 0 },
    { status: 'stopped', from: 'waiting_for_feedback', state: 'session_ended', banner: '⏹️ 會話已結束（服務已停止），等待下次 MCP 調用...', checks: 0 },
    { status: 'running', from: 'processing', state: 'processing', banner: null, checks: 0 },
  ])('$status after $from shows its banner and leaves the form $state', ({ status, from, state: expected, banner, checks }) => {
    const { app, clock, document, state } = start();
    app.sessionManager = fakeSessionManager();
    app.checkAndStartAutoSubmit = vi.fn();
    const summary = document.getElementById('combinedSummaryContent');
    summary.textContent = 'the summary';
    app.summarySessionId = 's-9';
    app.uiManager.setFeedbackState(from);
    const info = { status, session_id: 's-9', project_directory: '/home/me/work/api' };
    app.handleStatusUpdate(info);
    expect(app.sessionManager.updateStatusInfo).toHaveBeenCalledWith(info);
    expect(app.currentSessionId).toBe('s-9');
    expect(document.title).toBe('Lumeno - api');
    expect(summary.textContent).toBe(banner ?? 'the summary');
    // Only an unanswered ending is drawn on the neutral ground.
    expect(summary.querySelector('.summary-status-banner.ended') !== null).toBe(expected === 'session_ended' && status !== 'completed');
    expect(state()).toBe(expected);
    expect(app.sessionManager.dataManager.loadFromServer).toHaveBeenCalled();
    clock.tick(99);
    expect(app.checkAndStartAutoSubmit).not.toHaveBeenCalled();
    clock.tick(1);
    expect(app.checkAndStartAutoSubmit).toHaveBeenCalledTimes(checks);
  });

  // The backend reports a waiting session after every reconnect and every
  // refusal; the summary being answered must not give way to a banner.
  it.each([
    { title: 'its summary is on screen', shown: 's-9', banner: false, fetches: 0, text: 'the summary' },
    { title: 'a banner replaced the summary', shown: 's-9', banner: true, fetches: 1, text: 'current summary' },
    { title: 'another session\'s summary is on screen', shown: 's-8', banner: false, fetches: 1, text: 'current summary' },
    { title: 'no summary was drawn yet', shown: null, banner: false, fetches: 1, text: 'current summary' },
  ])('a waiting report when $title leaves the current summary on screen', async ({ shown, banner, fetches, text }) => {
    const routes = { '/api/current-session': { session_id: 's-9', summary: '**current** summary' } };
    const { app, clock, document, fetchCalls } = start({ routes });
    const summary = document.getElementById('combinedSummaryContent');
    summary.textContent = 'the summary';
    app.summarySessionId = shown;
    if (banner) app.showSummaryBanner('已送出反饋，等待下次 MCP 調用...');
    app.handleWebSocketMessage({ type: 'status_update', status_info: { status: 'waiting', session_id: 's-9' } });
    clock.tick(50);
    await flush(clock);
    expect(fetchCalls.filter((call) => call.url === '/api/current-session')).toHaveLength(fetches);
    expect(summary.textContent.trim()).toBe(text);
    expect(summary.querySelector('.summary-status-banner')).toBeNull();
    // Drawn once, the summary stays through the next report.
    app.handleWebSocketMessage({ type: 'status_update', status_info: { status: 'waiting', session_id: 's-9' } });
    clock.tick(50);
    await flush(clock);
    expect(fetchCalls.filter((call) => call.url === '/api/current-session')).toHaveLength(fetches);
    expect(summary.textContent.trim()).toBe(text);
  });

  it('without a session manager writes the status into the session card and the statistics', () => {
    const { app, document } = start();
    app.handleStatusUpdate({ status: 'timeout', session_id: 's-1' });
    const badge = document.querySelector('#currentSessionCard .status-badge');
    expect(badge.textContent).toBe('已逾時');
    expect(badge.classList.contains('timeout')).toBe(true);
    expect(badge.classList.contains('waiting')).toBe(false);
    expect(document.getElementById('sessionStatusText').textContent).toBe('已逾時');
  });

  it('stops the auto-submit countdown when the session ends', () => {
    const { app } = start();
    app.autoSubmitManager = { isEnabled: true, stop: vi.fn() };
    app.handleStatusUpdate({ status: 'cancelled', session_id: 's-1' });
    expect(app.autoSubmitManager.stop).toHaveBeenCalled();
  });

  it.each([
    { directory: '/Users/me/projects/web', title: 'Lumeno - web' },
    { directory: 'C:\\Users\\me\\demo', title: 'Lumeno - demo' },
    { directory: 'D:\\mixed/path\\tool', title: 'Lumeno - tool' },
    { directory: '/Users/me/projects/', title: 'Lumeno - ' },
  ])('titles the page after the last segment of $directory', ({ directory, title }) => {
    const { app, document } = start();
    app.handleStatusUpdate({ project_directory: directory });
    // The title element keeps the trailing blank that document.title trims.
    expect(document.querySelector('title').textContent).toBe(title);
  });
});

describe('session updates', () => {
  function update(app, info, extra = {}) {
    app.handleSessionUpdated({ type: 'session_updated', action: 'updated', session_info: info, ...extra });
  }

  it.each([
    { title: 'created_at in seconds', createdAt: NOW_SECONDS - 120, duration: 120, stored: NOW_SECONDS - 120 },
    // A millisecond value is converted for the duration but stored as it came.
    { title: 'created_at in milliseconds', createdAt: (NOW_SECONDS - 90) * 1000, duration: 90, stored: (NOW_SECONDS - 90) * 1000 },
    { title: 'created_at a moment ago', createdAt: NOW_SECONDS, duration: 1, stored: NOW_SECONDS },
    { title: 'no created_at', createdAt: undefined, duration: 300, stored: NOW_SECONDS - 300 },
  ])('archives the replaced session with $title', ({ createdAt, duration, stored }) => {
    const { app, clock } = start({ routes: { '/api/current-session': { session_id: 'new' } } });
    clock.tick(400); // session times stay whole seconds even when "now" is not
    const sessions = fakeSessionManager({ session_id: 'old', created_at: createdAt, project_directory: '/p', summary: 'S' });
    app.sessionManager = sessions;
    app.currentSessionId = 'old';
    let idDuringArchive;
    sessions.dataManager.addSessionToHistory.mockImplementation(() => { idDuringArchive = app.currentSessionId; });
    update(app, { session_id: 'new', project_directory: '/p2' });
    expect(sessions.dataManager.addSessionToHistory).toHaveBeenCalledWith({
      session_id: 'old', status: 'completed', created_at: stored, completed_at: NOW_SECONDS,
      duration, project_directory: '/p', summary: 'S',
    });
    expect(idDuringArchive).toBe('new');
    expect(sessions.updateCurrentSession).toHaveBeenCalledWith({ session_id: 'new', project_directory: '/p2' });
  });

  it.each([
    { title: 'the session already shown', currentId: 'same', data: { created_at: 1 } },
    { title: 'no data for the old session', currentId: 'old', data: null },
    { title: 'no session shown yet', currentId: null, data: { created_at: 1 } },
  ])('archives nothing for $title but switches to the new id', ({ currentId, data }) => {
    const { app } = start({ routes: { '/api/current-session': {} } });
    app.sessionManager = fakeSessionManager(data);
    app.currentSessionId = currentId;
    update(app, { session_id: 'same' });
    expect(app.sessionManager.dataManager.addSessionToHistory).not.toHaveBeenCalled();
    expect(app.currentSessionId).toBe('same');
    expect(app.sessionManager.updateCurrentSession).toHaveBeenCalled();
  });

  it.each([
    { before: 'feedback_submitted', info: { session_id: 'a' }, after: 'feedback_submitted' },
    { before: 'processing', info: { session_id: 'a' }, after: 'waiting_for_feedback' },
    { before: 'feedback_submitted', info: undefined, after: 'waiting_for_feedback' },
  ])('goes from $before to $after', async ({ before, info, after }) => {
    const { app, clock, state, document, fetchCalls } = start({ routes: { '/api/current-session': { session_id: 'a', summary: 'new **summary**' } } });
    app.uiManager.setFeedbackState(before);
    app.checkAndStartAutoSubmit = vi.fn();
    update(app, info, { message: '已更新' });
    expect(state()).toBe(after);
    expect(notices(document)[0]).toEqual({ type: 'success', text: '已更新' });
    await flush(clock);
    expect(state()).toBe(after);
    clock.tick(200);
    expect(app.checkAndStartAutoSubmit).toHaveBeenCalledTimes(info ? 1 : 0);
    expect(fetchCalls.length).toBe(info ? 1 : 0);
    if (info) expect(document.getElementById('combinedSummaryContent').innerHTML).toBe('<p>new <strong>summary</strong></p>\n');
  });

  it('announces a new session and prepares the page for it 500 ms later', async () => {
    const { app, ws, clock, document, textarea, state, fetchCalls } = start({
      routes: { '/api/current-session': { session_id: 'fresh', summary: '# Work', project_directory: '/srv/app' } },
    });
    app.audioManager = { playNotification: vi.fn() };
    app.notificationManager = { notifyNewSession: vi.fn() };
    app.imageHandler = fakeImageHandler();
    app.settingsManager = { currentSettings: { sessionTimeoutEnabled: true, sessionTimeoutSeconds: 900 }, get: () => '' };
    app.checkAndStartAutoSubmit = vi.fn();
    app.uiManager.setFeedbackState('feedback_submitted');
    textarea.value = 'old answer';

    app.sessionManager = fakeSessionManager();
    app.handleSessionUpdated({ type: 'session_updated', action: 'new_session_created', session_info: { session_id: 'fresh' }, project_directory: '/srv/app' });
    expect(app.audioManager.playNotification).toHaveBeenCalledTimes(1);
    expect(app.notificationManager.notifyNewSession).toHaveBeenCalledWith('fresh', '/srv/app');
    expect(notices(document)).toEqual([{ type: 'success', text: '已建立新的 MCP 會話，頁面將自動更新' }]);
    clock.tick(499);
    expect(fetchCalls).toEqual([]);
    expect(app.sessionManager.updateCurrentSession).not.toHaveBeenCalled();
    clock.tick(1);
    expect(app.currentSessionId).toBe('fresh');
    // The session panel and the header switch with the page, not after the next status report.
    expect(app.sessionManager.updateCurrentSession).toHaveBeenCalledWith({ session_id: 'fresh' });
    expect(textarea.value).toBe('');
    expect(app.imageHandler.clearImages).toHaveBeenCalled();
    expect(state()).toBe('waiting_for_feedback');
    expect(ws.updateSessionTimeoutSettings).toHaveBeenCalledWith({ enabled: true, seconds: 900 });
    await flush(clock);
    expect(fetchCalls).toEqual([{ url: '/api/current-session', method: 'GET' }]);
    expect(document.querySelector('#combinedSummaryContent h1').textContent).toBe('Work');
    expect(document.title).toBe('Lumeno - app');
    clock.tick(200);
    expect(app.checkAndStartAutoSubmit).toHaveBeenCalled();
  });

  it('names an unknown project when a new session carries no directory', () => {
    const { app } = start({ routes: { '/api/current-session': {} } });
    app.notificationManager = { notifyNewSession: vi.fn() };
    app.handleSessionUpdated({ type: 'session_updated', action: 'new_session_created', session_info: { session_id: 'x' } });
    expect(app.notificationManager.notifyNewSession).toHaveBeenCalledWith('x', '未知專案');
  });
});

describe('refreshing the page content', () => {
  it.each([
    { title: 'an error status', route: { status: 500, json: {} } },
    { title: 'a network error', route: new Error('offline') },
    { title: 'a body that is not JSON', route: { status: 200, json: undefined }, badJson: true },
  ])('asks for a manual reload after $title and keeps the summary', async ({ route, badJson }) => {
    const { app, clock, document, window } = start({ routes: { '/api/current-session': route } });
    if (badJson) {
      window.fetch = () => Promise.resolve({ ok: true, status: 200, json: () => Promise.reject(new SyntaxError('bad json')) });
    }
    const summary = document.getElementById('combinedSummaryContent');
    summary.textContent = 'shown';
    const done = app.refreshPageContent();
    await flush(clock);
    await done;
    expect(summary.textContent).toBe('shown');
    expect(notices(document)).toEqual([{ type: 'warning', text: '更新內容失敗，請手動刷新頁面以查看新的 AI 工作摘要' }]);
  });

  it.each([
    { status: 'timeout', before: 'waiting_for_feedback', after: 'session_ended' },
    // A waiting session after an answered one takes an answer again.
    { status: 'waiting', before: 'feedback_submitted', after: 'waiting_for_feedback' },
    { status: undefined, before: 'feedback_submitted', after: 'feedback_submitted' },
  ])('follows the session status $status from $before to $after', async ({ status, before, after }) => {
    const session = { session_id: 's', summary: 'S', status };
    const { app, clock, document, state } = start({ routes: { '/api/current-session': { status: 200, json: session } } });
    app.uiManager.setFeedbackState(before);
    await Promise.all([app.refreshPageContent(), flush(clock)]);
    expect(state()).toBe(after);
    expect(document.getElementById('submitBtn').disabled).toBe(after !== 'waiting_for_feedback' && after !== 'feedback_submitted');
  });

  // The page's head asks for the session it was rendered for while the
  // scripts load; the start takes that answer, once, so the summary is in the
  // page before its first frame.
  it.each([
    { title: 'in', early: () => Promise.resolve({ session_id: 'early', summary: '# Early' }), heading: 'Early', asked: 0 },
    { title: 'a failure', early: () => Promise.reject(new Error('HTTP 502')), heading: 'Asked', asked: 1 },
  ])('shows the session it was rendered for from the head\'s answer when that answer is $title', async ({ early, heading, asked }) => {
    const { app, clock, document, Lumeno, fetchCalls } = start({ routes: { '/api/current-session': { session_id: 'asked', summary: '# Asked' } } });
    const requests = () => fetchCalls.filter((call) => call.url === '/api/current-session').length;
    Lumeno.pendingSession = early();
    // No timer has to run for it: the answer is applied as it settles.
    await app.showRenderedSession();
    expect(document.querySelector('#combinedSummaryContent h1').textContent).toBe(heading);
    expect(requests()).toBe(asked);
    expect(Lumeno.pendingSession).toBeNull();
    // Taken once: later refreshes (the socket's) ask the backend.
    await Promise.all([app.refreshPageContent(), flush(clock)]);
    expect(document.querySelector('#combinedSummaryContent h1').textContent).toBe('Asked');
    expect(requests()).toBe(asked + 1);
    await Promise.all([app.showRenderedSession(), flush(clock)]);
    expect(requests()).toBe(asked + 2);
  });

  // Where the head's answer comes from: the record the backend wrote into the
  // page when it has one, else a request made while the scripts load.
  it.each([
    { title: 'carried in the page', sessionId: 's-1', record: { session_id: 's-1', summary: '</script> & <b>' }, asked: [] },
    { title: 'not carried (no session then)', sessionId: 's-1', record: undefined, asked: ['/api/current-session'] },
    { title: 'not asked for on a page rendered without a session', sessionId: '', record: undefined, asked: [], none: true },
  ])('takes the session it was rendered for when $title', async ({ sessionId, record, asked, none }) => {
    const requests = [];
    client = loadClient({
      scripts: [],
      sessionId,
      sessionRecord: record,
      beforeScripts: (window) => {
        window.fetch = (url) => {
          requests.push(url);
          return Promise.resolve({ ok: true, json: () => Promise.resolve({ session_id: 'asked' }) });
        };
      },
    });
    const headScript = mainPageInlineScripts().find((script) => script.includes('renderedSession'));
    client.window.eval(headScript.replaceAll('__BRENVAR_SESSION_ID__', sessionId));
    expect(requests).toEqual(asked);
    const pending = client.window.Lumeno && client.window.Lumeno.pendingSession;
    if (none) expect(pending).toBeUndefined();
    else expect(await pending).toEqual(record ?? { session_id: 'asked' });
  });

  it('keeps the shown summary when the answer has none', async () => {
    const { app, clock, document } = start({ routes: { '/api/current-session': { session_id: 's', summary: null } } });
    const summary = document.getElementById('combinedSummaryContent');
    summary.textContent = 'shown';
    await Promise.all([app.refreshPageContent(), flush(clock)]);
    expect(summary.textContent).toBe('shown');
    expect(notices(document)).toEqual([]);
  });
});
