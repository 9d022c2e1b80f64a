import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeFetch, flush, notices, startApp, translationDocument } from './support/feedback-app.mjs';
import { loadClient } from './support/load-client.mjs';

let client;
afterEach(() => client?.close());

function start(options) {
  client = startApp(options);
  return client;
}

describe('message routing', () => {
  function spyRoutes(app) {
    return {
      status: vi.spyOn(app, 'handleStatusUpdate').mockImplementation(() => {}),
      session: vi.spyOn(app, 'handleSessionUpdated').mockImplementation(() => {}),
      output: vi.spyOn(app, 'appendCommandOutput'),
    };
  }

  it('routes every non-command message of a burst, in order, 50 ms after the last', () => {
    const { app, clock } = start();
    const spies = spyRoutes(app);
    const order = [];
    spies.status.mockImplementation(() => order.push('status'));
    spies.session.mockImplementation((data) => order.push(data.action));
    app.handleWebSocketMessage({ type: 'status_update', status_info: { status: 'waiting' } });
    clock.tick(20);
    // A new session and its countdown arrive together from the backend.
    app.handleWebSocketMessage({ type: 'session_updated', action: 'new_session_created' });
    app.handleWebSocketMessage({ type: 'countdown_start', seconds: 40 });
    clock.tick(49);
    expect(order).toEqual([]);
    clock.tick(1);
    expect(order).toEqual(['status', 'new_session_created']);
    clock.tick(1000);
    expect(order).toHaveLength(2);
  });

  it('a message whose handling fails does not keep the rest of its burst from being routed', () => {
    const { app, clock } = start();
    const spies = spyRoutes(app);
    spies.status.mockImplementation(() => { throw new Error('broken status'); });
    app.handleWebSocketMessage({ type: 'status_update', status_info: {} });
    app.handleWebSocketMessage({ type: 'session_updated', action: 'updated' });
    clock.tick(50);
    expect(spies.session).toHaveBeenCalledTimes(1);
  });

  it('shows command output at once without restarting the delay of other messages', () => {
    const { app, clock, document } = start();
    const spies = spyRoutes(app);
    app.handleWebSocketMessage({ type: 'status_update', status_info: {} });
    clock.tick(30);
    app.handleWebSocketMessage({ type: 'command_output', output: 'total 0\n' });
    expect(document.getElementById('commandOutput').textContent).toBe('total 0\n');
    clock.tick(20);
    expect(spies.status).toHaveBeenCalledTimes(1);
  });

  // Rewriting the transcript, or reading its height (a layout of all of it)
  // for every chunk, froze the page on tens of megabytes of output; so did
  // laying out a whole burst, or one run of lines holding all of it, in one frame.
  it('streams long output into the transcript without rewriting it, laying it out once a frame', () => {
    const { app, clock, document } = start();
    const transcript = document.getElementById('commandOutput');
    let layouts = 0;
    Object.defineProperty(transcript, 'scrollHeight', { get: () => { layouts += 1; return 5000; } });
    const chunk = `${'x'.repeat(4095)}\n`;
    app.handleWebSocketMessage({ type: 'command_output', output: chunk });
    const firstNode = transcript.firstChild;
    const textSet = vi.spyOn(document.defaultView.Node.prototype, 'textContent', 'set');
    for (let i = 1; i < 100; i++) app.handleWebSocketMessage({ type: 'command_output', output: chunk });
    expect(layouts).toBe(0);
    clock.tick(20);
    expect(layouts).toBe(1);
    expect(transcript.scrollTop).toBe(5000);
    clock.tick(200);
    expect(layouts).toBeLessThan(8);  // ~400 KB in pieces of a frame each, not once a chunk
    expect(textSet).not.toHaveBeenCalled();
    expect(transcript.firstChild).toBe(firstNode);
    expect(transcript.textContent).toBe(chunk.repeat(100));
    // Blocks are filled, not one a chunk.
    const sizes = [...transcript.querySelectorAll('.command-output-piece')].map((piece) => piece.textContent.length);
    expect(sizes).toEqual(new Array(25).fill(16384));
  });

  it('writes a flood a bounded piece a frame, every byte in order, the lines unbroken between blocks', () => {
    const { app, clock, document, window } = start();
    const transcript = document.getElementById('commandOutput');
    // Lines of many lengths, a line longer than a block, and characters
    // outside the basic plane that a cut must not split.
    const lines = [];
    for (let i = 0, size = 0; size < 600 * 1024; i++) {
      lines.push(`${i}:${'y😀'.repeat(i % 97)}\n`);
      size += lines[i].length;
    }
    lines.splice(300, 0, `${'z'.repeat(100 * 1024)}\n`);
    const output = lines.join('');
    const messages = [];
    for (let at = 0; at < output.length; at += 65536) messages.push(output.slice(at, at + 65536));

    // A slow engine: laying out new text costs 1 ms per 1000 characters.
    const shown = () => [...transcript.children].reduce((sum, piece) => sum + piece.textContent.length, 0);
    let now = 0;
    let laidOut = 0;
    const frameCosts = [];
    window.performance.now = () => now;
    Object.defineProperty(transcript, 'scrollHeight', {
      get: () => {
        const cost = (shown() - laidOut) / 1000;
        now += cost;
        frameCosts.push(cost);
        laidOut = shown();
        return 5000;
      },
    });

    for (const message of messages) app.handleWebSocketMessage({ type: 'command_output', output: message });
    app.handleWebSocketMessage({ type: 'command_complete', exit_code: 0 });
    expect(shown()).toBeLessThanOrEqual(16 * 1024);

    const whole = `${output}\n[命令完成，退出碼: 0]\n`;
    for (let frames = 0; shown() < whole.length; frames++) {
      clock.tick(16);
      expect(frames).toBeLessThan(200);
    }
    clock.tick(16);
    // Each frame stays near its aim (a dozen milliseconds), or takes the
    // least a frame takes (a block) when that costs more.
    expect(Math.max(...frameCosts)).toBeLessThanOrEqual(32);
    expect(frameCosts.length).toBeGreaterThan(10);
    expect(transcript.textContent === whole).toBe(true);

    // The transcript's children are groups of blocks, full but the last:
    // as many blocks as children made each frame's layout and the engine's
    // check of what is in view slower as the output grew.
    const groups = [...transcript.children];
    expect(groups.every((group) => group.className === 'command-output-group')).toBe(true);
    expect(groups.length).toBeGreaterThan(1);
    for (const group of groups.slice(0, -1)) expect(group.children.length).toBe(32);
    expect(groups.at(-1).children.length).toBeLessThanOrEqual(32);
    const pieces = groups.flatMap((group) => [...group.children]).map((piece) => piece.textContent);
    expect(pieces.join('')).toBe(transcript.textContent);
    for (const piece of pieces.slice(0, -1)) expect(piece.endsWith('\n')).toBe(true);
    // A block goes past its size only to end its last line; the long line stays whole.
    const overfull = pieces.filter((piece) => piece.lastIndexOf('\n', piece.length - 2) + 1 > 16384);
    expect(overfull.length).toBe(0);
    expect(pieces.some((piece) => piece.includes(`\n${'z'.repeat(100 * 1024)}\n`) || piece.startsWith(`${'z'.repeat(100 * 1024)}\n`))).toBe(true);
    expect(/[\ud800-\udbff](?![\udc00-\udfff])/.test(transcript.textContent)).toBe(false);
  });

  // The backend confirms an answer with feedback_received and a status report
  // right behind it; the confirmation must not be swallowed by the delay.
  it.each([
    { first: { type: 'feedback_received' } },
    { first: { type: 'notification', code: 201 } },
  ])('acts on the feedback confirmation $first.type at once, and still on the status report behind it', ({ first }) => {
    const { app, clock } = start();
    const status = vi.spyOn(app, 'handleStatusUpdate');
    app.uiManager.setFeedbackState('processing');
    app.handleWebSocketMessage(first);
    expect(app.uiManager.getFeedbackState()).toBe('feedback_submitted');
    clock.tick(10);
    app.handleWebSocketMessage({ type: 'status_update', status_info: { status: 'feedback_submitted' } });
    clock.tick(50);
    expect(status).toHaveBeenCalledTimes(1);
    expect(app.uiManager.getFeedbackState()).toBe('feedback_submitted');
  });

  it.each([
    { title: 'command completion', message: { type: 'command_complete', exit_code: 2 }, text: '\n[命令完成，退出碼: 2]\n' },
    { title: 'command error', message: { type: 'command_error', error: 'not found' }, text: '\n[錯誤: not found]\n' },
  ])('appends the $title line and re-enables the command input', ({ message, text }) => {
    const { app, document } = start();
    document.getElementById('commandInput').disabled = true;
    document.getElementById('runCommandBtn').disabled = true;
    app.handleWebSocketMessage(message);
    expect(document.getElementById('commandOutput').textContent).toBe(text);
    expect(document.getElementById('commandInput').disabled).toBe(false);
    expect(document.getElementById('runCommandBtn').disabled).toBe(false);
  });

  it.each([
    { code: 201, received: true },
    { code: 'session.feedbackSubmitted', received: true },
    { code: 'FEEDBACK_SUBMITTED', received: true },
    { code: '201', received: false },
    { code: 'session.created', received: false },
  ])('notification code $code counts as feedback received: $received', ({ code, received }) => {
    const { app, clock } = start();
    const handler = vi.spyOn(app, 'handleFeedbackReceived');
    app.handleWebSocketMessage({ type: 'notification', code });
    clock.tick(50);
    expect(handler).toHaveBeenCalledTimes(received ? 1 : 0);
    expect(app.uiManager.getFeedbackState()).toBe(received ? 'feedback_submitted' : 'waiting_for_feedback');
  });

  // A refusal is shown in the page's language and takes the form out of
  // "processing" at once; the status report right behind it settles the form.
  it.each([
    { title: 'a refusal in Chinese', lang: 'zh-TW', message: { messageCode: 'session.timedOut', message: 'timed out', severity: 'error' },
      notice: { type: 'error', text: '會話已逾時，代理不再等待，回覆未送出' }, state: 'waiting_for_feedback' },
    { title: 'a refusal in English', lang: 'en', message: { messageCode: 'session.alreadyAnswered', severity: 'error' },
      notice: { type: 'error', text: 'This session was already answered; wait for the next MCP call' }, state: 'waiting_for_feedback' },
    { title: 'an untranslated code', lang: 'zh-TW', message: { messageCode: 'session.unheardOf', message: 'Plain words', severity: 'error' },
      notice: { type: 'error', text: 'Plain words' }, state: 'waiting_for_feedback' },
    { title: 'no localisation manager', lang: false, message: { messageCode: 'session.timedOut', message: 'timed out', severity: 'error' },
      notice: { type: 'error', text: 'timed out' }, state: 'waiting_for_feedback' },
    { title: 'an information', lang: 'zh-TW', message: { messageCode: 'session.updated', severity: 'info' },
      notice: { type: 'info', text: '會話已更新' }, state: 'processing' },
  ])('shows $title as a notice', ({ lang, message, notice, state }) => {
    const { app, document } = start({ i18n: lang });
    app.uiManager.setFeedbackState('processing');
    app.handleWebSocketMessage({ type: 'notification', code: message.messageCode, params: {}, ...message });
    expect(notices(document)).toEqual([notice]);
    expect(app.uiManager.getFeedbackState()).toBe(state);
  });

  it('settles a refused answer on the status report that follows the refusal', () => {
    const { app, clock, document } = start();
    app.uiManager.setFeedbackState('processing');
    app.handleWebSocketMessage({ type: 'notification', code: 'session.taskEnded', messageCode: 'session.taskEnded', severity: 'error' });
    clock.tick(5);
    app.handleWebSocketMessage({ type: 'status_update', status_info: { status: 'completed', session_id: 's' } });
    clock.tick(150);
    expect(app.uiManager.getFeedbackState()).toBe('session_ended');
    expect(notices(document)[0].text).toBe('任務已結束，回覆不會送達任何代理；請等待下次 MCP 調用');
    expect(document.getElementById('submitBtn').disabled).toBe(true);
    expect(document.querySelector('#combinedFeedbackStatusIndicator .status-title').textContent).toBe('⏹️ 會話已結束');
  });

  // The code and the new-session path once said the same notice twice.
  it.each([
    { title: 'a new session', message: { action: 'new_session_created', messageCode: 'session.created' }, notice: '已建立新的 MCP 會話，頁面將自動更新' },
    { title: 'a new session without a code', message: { action: 'new_session_created' }, notice: '已建立新的 MCP 會話，頁面將自動更新' },
    { title: 'an update', message: { action: 'updated', messageCode: 'session.updated' }, notice: '會話已更新' },
    { title: 'an update with its own text', message: { action: 'updated', message: 'Refreshed' }, notice: 'Refreshed' },
  ])('$title shows exactly one notice, in the page\'s language', ({ message, notice }) => {
    const { app, clock, document } = start();
    app.handleWebSocketMessage({ type: 'session_updated', session_info: { session_id: 's-2', project_directory: '/p' }, ...message });
    clock.tick(1000);
    expect(notices(document).filter((n) => n.type === 'success')).toEqual([{ type: 'success', text: notice }]);
  });
});

describe('desktop close request', () => {
  it.each([
    { title: 'without the shell bridge', bridge: undefined, closes: true },
    { title: 'when the bridge closes the window', bridge: () => Promise.resolve(), closes: false },
    { title: 'when the bridge throws', bridge: () => { throw new Error('not allowed'); }, closes: true },
    // The shell refuses the close asynchronously; the page must still close.
    { title: 'when the bridge rejects its promise', bridge: () => Promise.reject(new Error('not allowed')), closes: true },
  ])('closes the page itself $title', async ({ bridge, closes }) => {
    const { app, clock, window, document } = start();
    const close = vi.spyOn(window, 'close').mockImplementation(() => {});
    if (bridge) window.__BRENVAR__ = { window: { getCurrentWindow: () => ({ close: bridge }) } };
    app.handleWebSocketMessage({ type: 'desktop_close_request' });
    clock.tick(50);
    await flush(clock);
    expect(close).toHaveBeenCalledTimes(closes ? 1 : 0);
    expect(notices(document)).toContainEqual({ type: 'info', text: '正在關閉桌面應用程式...' });
  });
});

describe('socket callbacks', () => {
  it.each([
    { state: 'processing', after: 'waiting_for_feedback' },
    { state: 'feedback_submitted', after: 'feedback_submitted' },
  ])('a closed socket turns $state into $after', ({ state, after }) => {
    const { app, document } = start();
    app.uiManager.setFeedbackState(state);
    app.handleWebSocketClose({ code: 1006 });
    expect(app.uiManager.getFeedbackState()).toBe(after);
    expect(document.getElementById('submitBtn').disabled).toBe(after !== 'waiting_for_feedback');
  });
});

describe('keyboard and copy', () => {
  function key(document, init) {
    const event = new document.defaultView.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    document.dispatchEvent(event);
    return event;
  }

  it('Cmd+I on another tab switches to the combined tab and focuses the text area', () => {
    const { app, document } = start();
    app.uiManager.initTabs();
    app.uiManager.switchTab('settings');
    const event = key(document, { key: 'i', metaKey: true });
    expect(event.defaultPrevented).toBe(true);
    expect(app.uiManager.getCurrentTab()).toBe('combined');
    expect(document.activeElement.id).toBe('combinedFeedbackText');
  });

  // Saving any setting re-applies the layout, which records the combined tab
  // as current while the settings tab stays on screen.
  it('Cmd+I after a settings change on the settings tab still brings the text area into view', () => {
    const { app, document } = start();
    app.uiManager.initTabs();
    app.uiManager.switchTab('settings');
    app.uiManager.applyLayoutMode('combined-vertical');
    key(document, { key: 'i', ctrlKey: true });
    expect(document.getElementById('tab-combined').classList.contains('active')).toBe(true);
    expect(document.getElementById('tab-settings').classList.contains('active')).toBe(false);
    expect(document.activeElement.id).toBe('combinedFeedbackText');
  });

  it('Ctrl+Enter submits; Escape and Enter alone do nothing', () => {
    const { app, document } = start();
    const submit = vi.spyOn(app, 'submitFeedback');
    document.getElementById('combinedFeedbackText').value = 'keep me';
    key(document, { key: 'Escape' });
    key(document, { key: 'Enter' });
    expect(submit).not.toHaveBeenCalled();
    expect(document.getElementById('combinedFeedbackText').value).toBe('keep me');
    expect(key(document, { key: 'Enter', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(submit).toHaveBeenCalledTimes(1);
  });

  it('copies the whole text, falling back to the copy command when the clipboard refuses', async () => {
    const { app, clock, window, document } = start();
    const writeText = vi.fn().mockRejectedValueOnce(new Error('denied')).mockResolvedValue(undefined);
    Object.defineProperty(window.navigator, 'clipboard', { value: { writeText }, configurable: true });
    document.execCommand = vi.fn(() => true);

    document.getElementById('combinedFeedbackText').value = '  \n ';
    await app.copyFeedbackText();
    expect(notices(document).pop()).toEqual({ type: 'warning', text: '沒有可複製的內容' });
    expect(writeText).not.toHaveBeenCalled();

    document.getElementById('combinedFeedbackText').value = '  answer  ';
    expect(await app.copyFeedbackText()).toBe(true);
    expect(writeText).toHaveBeenCalledWith('  answer  ');
    expect(document.execCommand).toHaveBeenCalledWith('copy');
    expect(document.querySelector('textarea.offscreen-copy')).toBeNull();

    expect(await app.copyFeedbackText()).toBe(true);
    expect(document.execCommand).toHaveBeenCalledTimes(1);
    expect(notices(document).filter((n) => n.type === 'success').map((n) => n.text)).toEqual(['內容已複製到剪貼板', '內容已複製到剪貼板']);
    await flush(clock);
  });

  it('resets the session timeout once per quiet 5 s of activity', () => {
    const { ws, clock, document } = start();
    for (let i = 0; i < 10; i++) {
      document.dispatchEvent(new document.defaultView.MouseEvent('mousemove'));
      clock.tick(1000);
    }
    expect(ws.resetSessionTimeout).not.toHaveBeenCalled();
    clock.tick(4000);
    expect(ws.resetSessionTimeout).toHaveBeenCalledTimes(1);
  });
});

describe('start-up', () => {
  // A socket that never connects: start-up must not wait for it.
  function installFakeSocket(window) {
    window.WebSocket = class {
      constructor(url) { this.url = url; this.readyState = 0; window.openedSockets.push(this); }
      send() {}
      close() {}
    };
    window.openedSockets = [];
  }

  function boot(beforeInit, settings = { layoutMode: 'combined-horizontal' }, translations = { 'zh-TW': translationDocument('zh-TW') }) {
    client = loadClient({ beforeScripts: installFakeSocket });
    const { window } = client;
    const calls = fakeFetch(window, {
      '/api/translations': translations,
      '/api/load-settings?lang=zh-TW': settings,
    });
    window.i18nManager.currentLanguage = 'zh-TW';
    beforeInit?.(window);
    const app = new window.Lumeno.FeedbackApp('boot-session');
    return { app, calls, window, clock: client.clock };
  }

  it('asks for translations and settings at once, then opens the socket, and completes without the optional modules', async () => {
    const { app, calls, window, clock } = boot();
    const done = app.init();
    await flush(clock);
    await done;
    expect(app.isInitialized).toBe(true);
    // The session history loads once the session manager exists; this fixture
    // has none, so the second endpoint is tried too. The drop handler's
    // start-up diagnostics go to the front-end log beside them.
    const urls = calls.map((c) => c.url).filter((url) => url !== '/api/frontend-log');
    expect(urls.slice(0, 2).sort()).toEqual(['/api/load-settings?lang=zh-TW', '/api/translations']);
    expect(urls.slice(2)).toEqual(['/api/all-sessions?lang=zh-TW', '/api/load-session-history?lang=zh-TW']);
    expect(window.openedSockets.map((s) => s.url)).toEqual(['ws://127.0.0.1:8765/ws?lang=zh-TW']);
    expect(app.uiManager.layoutMode).toBe('combined-horizontal');
    expect(window.document.getElementById('tab-combined').className).toContain('combined-horizontal');
    expect(app.promptManager.getAllPrompts()).toEqual([]);
    // The sound card is on the real page with the three built-in sounds once
    // the settings tab is opened.
    window.document.querySelector('.tab-button[data-tab="settings"]').click();
    expect(window.document.querySelectorAll('#audioManagementContainer #audioSelect option')).toHaveLength(3);
  });

  // The settings tab's own views are built when it is first opened; the
  // sounds and notifications behind them work from the start.
  it('builds the settings views on the first opening of their tab, once, and sounds a new session before that', async () => {
    const { app, window, clock } = boot(undefined, { audioNotificationEnabled: true, selectedAudioId: 'soft-chime' });
    const done = app.init();
    await flush(clock);
    await done;
    const { document } = window;
    const views = () => ['.prompt-management-section', '.audio-settings-card', '.notification-settings-card']
      .map((selector) => document.querySelectorAll(`#tab-settings ${selector}`).length);
    expect(views()).toEqual([0, 0, 0]);

    const played = vi.spyOn(app.audioManager, 'playWithAutoplayRule').mockResolvedValue();
    const notified = vi.spyOn(app.notificationManager, 'notifyNewSession');
    app.handleWebSocketMessage({ type: 'session_updated', action: 'new_session_created', session_info: { session_id: 'next', project_directory: '/srv/app' } });
    clock.tick(50);
    expect(played).toHaveBeenCalledWith(expect.objectContaining({ id: 'soft-chime' }));
    expect(notified).toHaveBeenCalledWith('next', '/srv/app');

    const open = (tab) => document.querySelector(`.tab-button[data-tab="${tab}"]`).click();
    open('settings');
    expect(views()).toEqual([1, 1, 1]);
    expect(document.getElementById('audioSelect').value).toBe('soft-chime');
    open('combined');
    open('settings');
    expect(views()).toEqual([1, 1, 1]);
  });

  // The translations answer only when the test says so.
  function holdTranslations(window) {
    const answer = window.fetch;
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    window.fetch = (url, init) => (url === '/api/translations' ? held.then(() => answer(url, init)) : answer(url, init));
    return () => release();
  }

  it('applies settings that answered first only after the translations, in the start order', async () => {
    const both = { 'zh-TW': translationDocument('zh-TW'), en: translationDocument('en') };
    const { app, window, clock } = boot(undefined, { language: 'en', layoutMode: 'combined-horizontal' }, both);
    const release = holdTranslations(window);
    const done = app.init();
    await flush(clock);
    // The settings have answered; nothing may be built from them yet.
    expect(app.settingsManager).toBeNull();
    expect(app.uiManager).toBeNull();
    expect(window.openedSockets).toEqual([]);

    release();
    await flush(clock);
    await done;
    // Applied after the translations: the stored language could be switched to.
    expect(window.i18nManager.getCurrentLanguage()).toBe('en');
    expect(app.uiManager.layoutMode).toBe('combined-horizontal');
    expect(window.openedSockets.map((s) => s.url)).toEqual(['ws://127.0.0.1:8765/ws?lang=en']);
  });

  it.each([
    ['the settings fail', { settings: new Error('offline') }, 'zh-TW', 'combined-vertical'],
    ['the settings answer 500', { settings: { status: 500, json: {} } }, 'zh-TW', 'combined-vertical'],
    ['the translations fail', { translations: new Error('offline') }, 'zh-TW', 'combined-horizontal'],
  ])('completes when %s, with defaults for what is missing', async (_, broken, language, layoutMode) => {
    const { app, window, clock } = boot(undefined, broken.settings ?? { layoutMode: 'combined-horizontal' },
      broken.translations ?? { 'zh-TW': translationDocument('zh-TW') });
    const done = app.init();
    await flush(clock);
    await done;
    expect(app.isInitialized).toBe(true);
    expect(window.i18nManager.getCurrentLanguage()).toBe(language);
    expect(app.uiManager.layoutMode).toBe(layoutMode);
    expect(window.openedSockets).toHaveLength(1);
  });

  it('plays the start-up sound 800 ms after the managers exist, and survives a failing optional module', async () => {
    const startupSound = vi.fn();
    const { app, clock } = boot((window) => {
      window.Lumeno.AudioManager = function () { this.initialize = () => {}; this.playStartupNotification = startupSound; };
      window.Lumeno.Prompt = { PromptManager: function () { throw new Error('broken prompts'); } };
    });
    const done = app.init();
    await flush(clock);
    await done;
    expect(app.isInitialized).toBe(true);
    expect(app.promptManager).toBeNull();
    clock.tick(799);
    expect(startupSound).not.toHaveBeenCalled();
    clock.tick(1);
    expect(startupSound).toHaveBeenCalledTimes(1);
  });

  it('gives the feedback text area its stored height', async () => {
    const { app, clock, window } = boot(undefined, { combinedFeedbackTextHeight: 320 });
    const done = app.init();
    await flush(clock);
    await done;
    expect(window.document.getElementById('combinedFeedbackText').style.height).toBe('320px');
    expect(app.textareaHeightManager.registeredTextareas.size).toBe(1);
    app.cleanup();
    expect(app.textareaHeightManager.registeredTextareas.size).toBe(0);
  });

  it('rejects and logs when a core step fails', async () => {
    const { app, clock } = boot((window) => {
      window.Lumeno.UIManager = function () { throw new Error('no ui'); };
    });
    const done = app.init();
    const outcome = done.then(() => 'resolved', (error) => error.message);
    await flush(clock);
    expect(await outcome).toBe('no ui');
    expect(app.isInitialized).toBe(false);
    expect(client.consoleMessages.some((m) => m.level === 'error' && m.text.startsWith('❌ 應用程式初始化失敗:'))).toBe(true);
  });
});

describe('command panel', () => {
  const WELCOME_START = '歡迎使用互動回饋終端\n' + '='.repeat(40) + '\n專案目錄: /srv/demo\n';

  function fakeSettings(values) {
    return { currentSettings: values, get: (key) => values[key], saveSettings: vi.fn() };
  }

  function run(app, document, command) {
    document.getElementById('commandInput').value = command;
    app.runCommand();
    return document.getElementById('commandOutput').textContent;
  }

  it.each([
    { title: 'an empty command', command: '   ', connected: true, output: '⚠️ 請輸入命令\n', sent: [] },
    { title: 'no connection', command: 'ls', connected: false, output: '❌ WebSocket 未連接，無法執行命令\n', sent: [] },
  ])('writes one line and sends nothing for $title', ({ command, connected, output, sent }) => {
    const { app, ws, document } = start();
    ws.open = connected;
    expect(run(app, document, command)).toBe(output);
    expect(ws.sent).toEqual(sent);
  });

  it('shows the welcome before the first user command, sends it and empties the field', () => {
    const { app, ws, document } = start();
    document.getElementById('projectPathDisplay').setAttribute('data-full-path', '/srv/demo');
    const output = run(app, document, '  ls -la ');
    expect(output.startsWith(WELCOME_START)).toBe(true);
    expect(output.endsWith('\n\n$ ls -la\n[正在執行...]\n')).toBe(true);
    expect(ws.sent).toEqual([{ type: 'run_command', command: 'ls -la', command_id: 'cmd-1' }]);
    expect(document.getElementById('commandInput').value).toBe('');
    ws.send = () => false;
    expect(run(app, document, 'pwd').endsWith('$ pwd\n❌ 發送命令失敗\n')).toBe(true);
    expect(document.getElementById('commandInput').value).toBe('pwd');
  });

  // Two commands at once: their output came in the order of the chunks, so a
  // line of one was cut by the other and the second's output sat under the
  // first's "$ command" line.
  it('writes two running commands in whole lines, each run of lines under its own command line', () => {
    const { app, document } = start();
    const transcript = document.getElementById('commandOutput');
    run(app, document, 'make build');
    const started = run(app, document, 'git log');
    const chunks = [
      ['cmd-1', 'compiling a'],
      ['cmd-2', 'commit 1\ncommit'],
      ['cmd-1', '.c\ncompiling b.c\n'],
      ['cmd-1', 'linking'],
      ['cmd-2', ' 2\n'],
    ];
    for (const [id, output] of chunks) app.handleWebSocketMessage({ type: 'command_output', command_id: id, output });
    expect(transcript.textContent).toBe(started +
      'commit 1\n$ make build\ncompiling a.c\ncompiling b.c\n$ git log\ncommit 2\n');
    // The end writes the held rest of a line, under its command when another wrote last.
    app.handleWebSocketMessage({ type: 'command_complete', command_id: 'cmd-1', exit_code: 0 });
    app.handleWebSocketMessage({ type: 'command_error', command_id: 'cmd-2', error: 'stopped' });
    expect(transcript.textContent.endsWith(
      '$ git log\ncommit 2\n$ make build\nlinking\n[命令完成，退出碼: 0]\n$ git log\n\n[錯誤: stopped]\n')).toBe(true);
    // A late message of an ended command, or one from a server without ids, is written as it comes.
    app.handleWebSocketMessage({ type: 'command_output', command_id: 'cmd-1', output: 'late' });
    expect(transcript.textContent.endsWith('[錯誤: stopped]\nlate')).toBe(true);
  });

  it('writes a command\'s first output right under the lines that started it, and a line that never ends once it is long', () => {
    const { app, document, clock } = start();
    const transcript = document.getElementById('commandOutput');
    transcript.textContent = 'earlier\n';
    run(app, document, 'yes | tr -d "\\n"');
    app.handleWebSocketMessage({ type: 'command_output', command_id: 'cmd-1', output: 'y'.repeat(40000) });
    expect(transcript.textContent).toBe('earlier\n$ yes | tr -d "\\n"\n[正在執行...]\n');
    app.handleWebSocketMessage({ type: 'command_output', command_id: 'cmd-1', output: 'y'.repeat(40000) });
    clock.tick(100);  // more than a frame takes waits for the next frames
    expect(transcript.textContent).toBe('earlier\n$ yes | tr -d "\\n"\n[正在執行...]\n' + 'y'.repeat(80000));
  });

  it.each([
    { title: 'runs the new-session command without a welcome', settings: { autoCommandEnabled: true, commandOnNewSession: ' git status ' }, open: true,
      output: '🆕 [自動執行] $ git status\n', sent: [{ type: 'run_command', command: 'git status', command_id: 'cmd-1' }] },
    { title: 'reports a missing connection', settings: { autoCommandEnabled: true, commandOnNewSession: 'git status' }, open: false,
      output: '🆕 [自動執行] $ git status\n[錯誤] WebSocket 未連接，無法執行命令\n', sent: [] },
    { title: 'does nothing while automatic commands are off', settings: { autoCommandEnabled: false, commandOnNewSession: 'git status' }, open: true,
      output: '', sent: [] },
  ])('automatic command $title', ({ settings, open, output, sent }) => {
    const { app, ws, document } = start();
    app.settingsManager = fakeSettings(settings);
    ws.open = open;
    app.executeAutoCommandOnNewSession();
    expect(document.getElementById('commandOutput').textContent).toBe(output);
    expect(ws.sent).toEqual(sent);
  });

  it('binds the automatic-command controls to the settings, and tests a command even while they are off', () => {
    const { app, ws, document } = start();
    const settings = fakeSettings({ autoCommandEnabled: false, commandOnFeedbackSubmit: 'make test' });
    app.settingsManager = settings;
    app.setupAutoCommandControls();
    const toggle = document.getElementById('autoCommandEnabled');
    const content = document.getElementById('autoCommandContent');
    expect(toggle.checked).toBe(false);
    expect(content.classList.contains('disabled')).toBe(true);
    expect(document.getElementById('commandOnFeedbackSubmit').value).toBe('make test');
    expect(document.getElementById('commandOnNewSession').value).toBe('');

    toggle.checked = true;
    toggle.dispatchEvent(new document.defaultView.Event('change'));
    expect(content.classList.contains('disabled')).toBe(false);
    expect(settings.saveSettings).toHaveBeenCalledWith({ autoCommandEnabled: true });

    document.getElementById('testFeedbackCommand').click();
    expect(document.getElementById('commandOutput').textContent).toBe('✅ [測試] $ make test\n');
    expect(ws.sent).toEqual([{ type: 'run_command', command: 'make test', command_id: 'cmd-1' }]);

    document.getElementById('testNewSessionCommand').click();
    expect(notices(document)).toEqual([{ type: 'warning', text: '請先輸入命令' }]);
  });

  it('sends one end_task per press of the end-task button and stops the backend countdown', () => {
    const { app, ws, document } = start();
    app.countdownManager = { stop: vi.fn() };
    app.setupEndTaskButton();
    document.getElementById('endTaskBtn').click();
    expect(ws.sent).toEqual([{ type: 'end_task' }]);
    expect(app.countdownManager.stop).toHaveBeenCalledTimes(1);
  });
});

describe('main page', () => {
  // Every element the client's modules look up by id.
  const IDS = `
    connectionIndicator connectionText connectionStatusMinimal messageCount latencyDisplay statsLatency
    statsConnectionTime statsReconnectCount statsMessageCount statsSessionCount statsSessionStatus sessionCount
    sessionStatusText sessionTimeoutDisplay sessionTimeoutTimer projectPathDisplay currentSessionId sessionAge
    tab-combined tab-settings tab-sessions submitBtn combinedFeedbackText feedbackImageUploadArea
    combinedImageUploadArea feedbackStatusIndicator combinedFeedbackStatusIndicator summaryContent
    combinedSummaryContent runCommandBtn commandInput commandOutput copyUserFeedback countdownPauseBtn endTaskBtn
    promptManagementContainer audioManagementContainer notificationSettingsContainer autoCommandEnabled
    autoCommandContent commandOnNewSession commandOnFeedbackSubmit testNewSessionCommand testFeedbackCommand
    agentReplyBtn agentCancelBtn agentLoginCheckBtn agentLoadingContainer agentLoadingTimer agentEvaluationResult
    agentEvaluationBadge agentEvaluationText agentTimeoutNotice agentDecisionNotice agentDecisionText agentLoginGuide
    countdownContainer countdownSeconds countdownProgress countdownText countdownDisplay countdownTimer autoSubmitStatus
    autoCloseToggle settingsLanguageSelect settingsImageSizeLimit settingsEnableBase64Detail autoSubmitToggle
    autoSubmitTimeout autoSubmitPromptSelect sessionHistoryRetentionHours userMessageRecordingToggle
    userMessagePrivacyLevel userMessagePrivacyDescription sessionTimeoutEnabled sessionTimeoutSeconds
    exportSessionHistoryBtn clearSessionHistoryBtn clearUserMessagesBtn resetSettingsBtn currentSessionCard
    sessionHistoryList refreshSessions viewSessionDetails copyCurrentSessionContent copyCurrentUserContent
    sessionTabExportAllBtn sessionTabClearMessagesBtn sessionTabClearAllBtn`.trim().split(/\s+/);

  // Structures found by class, relative to a container.
  const SELECTORS = [
    '.tab-button[data-tab="combined"]', '.image-upload-area input[type="file"]', '.image-preview-container', '.image-count',
    '#combinedFeedbackStatusIndicator .status-title', '#combinedFeedbackStatusIndicator .status-message',
    '#currentSessionCard .session-id', '#currentSessionCard .status-badge', '#currentSessionCard .session-time',
    '#currentSessionCard .session-project', '#currentSessionCard .session-summary', '.stat-today-count', '.stat-average-duration',
    '.latency-indicator', '.connection-time', '.reconnect-count', '.signal-bar', '#connectionStatusMinimal .status-text',
    '#countdownPauseBtn .pause-icon', '#countdownPauseBtn .resume-icon', '#autoSubmitStatus > span:first-child',
    '#autoSubmitStatus .button-text', '.language-option[data-lang="en"]', 'input[name="layoutMode"][value="combined-horizontal"]',
    '#autoSubmitPromptSelect option[value=""]:first-child',
    '.input-group:has(#combinedFeedbackText) .prompt-input-buttons .select-prompt-btn .button-text',
    '.input-group:has(#combinedFeedbackText) .prompt-input-buttons .last-prompt-btn .button-text',
  ];

  it('carries every element the client looks up, each id once', () => {
    client = loadClient({ scripts: [] });
    const { document } = client;
    const count = (id) => document.querySelectorAll(`[id="${id}"]`).length;
    expect(IDS.filter((id) => count(id) !== 1)).toEqual([]);
    const ids = [...document.querySelectorAll('[id]')].map((el) => el.id);
    expect(ids.filter((id, i) => ids.indexOf(id) !== i)).toEqual([]);
    expect(SELECTORS.filter((selector) => !document.querySelector(selector))).toEqual([]);
    expect(document.querySelectorAll('.ai-summary-content').length).toBeGreaterThan(0);
  });

  it('puts the header indicator first, where the connection monitor takes the first match of each class', () => {
    client = loadClient({ scripts: [] });
    const { document } = client;
    const indicator = document.getElementById('connectionIndicator');
    expect(document.querySelector('.connection-indicator')).toBe(indicator);
    expect(indicator.contains(document.querySelector('.status-icon'))).toBe(true);
    expect(document.querySelector('.status-text')).toBe(document.getElementById('connectionText'));
  });
});

describe('auto-submit', () => {
  const PROMPT = { id: 'prompt_1_1', name: 'LGTM', content: 'Looks good, continue.', isAutoSubmit: true };

  function setup({ settings = {}, prompt = PROMPT } = {}) {
    const ctx = start();
    const { app } = ctx;
    const values = { autoSubmitEnabled: true, autoSubmitPromptId: PROMPT.id, autoSubmitTimeout: 45, ...settings };
    app.settingsManager = { values, get: (key) => values[key], set: vi.fn((key, value) => { values[key] = value; }) };
    app.promptManager = {
      getPromptById: (id) => (prompt && prompt.id === id ? prompt : null),
      usePrompt: vi.fn(),
      clearAutoSubmitPrompt: vi.fn(),
    };
    app.sessionManager = { dataManager: { userMessageRecord: vi.fn((entry) => ({ submission_method: entry.submission_method })) } };
    app.createAutoSubmitManager();
    const $ = (id) => ctx.document.getElementById(id);
    return { ...ctx, values, $ };
  }

  it('counts down from the configured time with warning and danger marks, then submits the prompt', () => {
    const { app, ws, clock, $ } = setup();
    app.runAutoSubmitCheck();
    expect($('countdownDisplay').style.display).toBe('flex');
    expect($('countdownTimer').textContent).toBe('00:45');
    expect($('countdownTimer').className).toBe('countdown-timer');
    expect($('autoSubmitStatus').className).toBe('auto-submit-status-btn enabled');
    expect($('autoSubmitStatus').querySelector('.button-text').textContent).toBe('已啟用 (45秒)');
    clock.tick(15000);
    expect($('countdownTimer').className).toBe('countdown-timer warning');
    clock.tick(20000);
    expect($('countdownTimer').className).toBe('countdown-timer danger');
    expect(ws.sent).toEqual([]);
    clock.tick(10000);
    expect(ws.sent.map((m) => m.feedback)).toEqual(['Looks good, continue.']);
    expect(app.sessionManager.dataManager.userMessageRecord).toHaveBeenCalledWith(expect.objectContaining({ submission_method: 'auto' }));
    expect(ws.sent[0].user_message).toEqual({ submission_method: 'auto' });
    expect(app.promptManager.usePrompt).toHaveBeenCalledWith(PROMPT.id);
    expect($('countdownDisplay').style.display).toBe('none');
    expect(app.autoSubmitManager.isEnabled).toBe(false);
  });

  it.each([
    { title: 'the switch is off', settings: { autoSubmitEnabled: false }, clearsPrompt: false },
    { title: 'the prompt lost its mark', prompt: { ...PROMPT, isAutoSubmit: false }, clearsPrompt: true },
    { title: 'the prompt was deleted', prompt: null, clearsPrompt: true },
    { title: 'no timeout is set', settings: { autoSubmitTimeout: 0 }, clearsPrompt: false },
  ])('does not start when $title', ({ settings, prompt, clearsPrompt }) => {
    const { app, values, $ } = setup({ settings, prompt });
    app.runAutoSubmitCheck();
    expect(app.autoSubmitManager.isEnabled).toBe(false);
    expect($('autoSubmitStatus').className).toBe('auto-submit-status-btn disabled');
    expect(values.autoSubmitPromptId).toBe(clearsPrompt ? null : PROMPT.id);
    expect(values.autoSubmitEnabled).toBe(settings?.autoSubmitEnabled ?? true);
  });

  it('does not start while the answer is being processed, and restarts from the full time on every check', () => {
    const { app, clock, $ } = setup();
    app.uiManager.setFeedbackState('processing');
    app.runAutoSubmitCheck();
    expect(app.autoSubmitManager.isEnabled).toBe(false);
    app.uiManager.setFeedbackState('waiting_for_feedback');
    app.runAutoSubmitCheck();
    clock.tick(5000);
    expect($('countdownTimer').textContent).toBe('00:40');
    app.runAutoSubmitCheck();
    expect($('countdownTimer').textContent).toBe('00:45');
  });

  it('pauses and resumes from the same time with the pause button', () => {
    const { app, clock, document, $ } = setup();
    app.runAutoSubmitCheck();
    clock.tick(3000);
    $('countdownPauseBtn').click();
    expect($('countdownDisplay').classList.contains('paused')).toBe(true);
    expect($('countdownPauseBtn').querySelector('.resume-icon').style.display).toBe('inline');
    expect($('countdownPauseBtn').querySelector('.pause-icon').style.display).toBe('none');
    expect($('countdownPauseBtn').title).toBe('恢復倒數');
    expect($('countdownPauseBtn').getAttribute('data-i18n-title')).toBe('autoSubmit.resumeCountdown');
    clock.tick(60000);
    expect($('countdownTimer').textContent).toBe('00:42');
    $('countdownPauseBtn').click();
    expect($('countdownPauseBtn').title).toBe('暫停倒數');
    clock.tick(1000);
    expect($('countdownTimer').textContent).toBe('00:41');
    expect(document.querySelectorAll('body > .message')).toHaveLength(0);
  });

  it('shows an hour and more as hours, minutes and seconds', () => {
    const { app, $ } = setup({ settings: { autoSubmitTimeout: 3700 } });
    app.runAutoSubmitCheck();
    expect($('countdownTimer').textContent).toBe('01:01:40');
  });

  // The prompt once replaced whatever the user had typed when the time ran out.
  it('pauses as soon as the user types, shows it, and never replaces their text', () => {
    const { app, ws, clock, window, document, $ } = setup();
    app.runAutoSubmitCheck();
    clock.tick(10000);
    const textarea = $('combinedFeedbackText');
    textarea.value = 'my own answer';
    textarea.dispatchEvent(new window.Event('input'));
    textarea.dispatchEvent(new window.Event('input'));
    expect($('countdownDisplay').classList.contains('paused')).toBe(true);
    expect($('countdownPauseBtn').title).toBe('恢復倒數');
    expect(notices(document)).toEqual([{ type: 'info', text: '您正在輸入，自動提交已暫停；按繼續鍵恢復倒數' }]);
    clock.tick(120000);
    expect($('countdownTimer').textContent).toBe('00:35');
    expect(ws.sent).toEqual([]);

    $('countdownPauseBtn').click(); // resumed on purpose, the text still there
    clock.tick(35000);
    expect(ws.sent).toEqual([]);
    expect(textarea.value).toBe('my own answer');
    expect(app.autoSubmitManager.isEnabled).toBe(false);
    expect(notices(document).at(-1)).toEqual({ type: 'warning', text: '文字框中有您的內容，自動提交已取消，內容保留' });
    expect(app.promptManager.usePrompt).not.toHaveBeenCalled();
  });

  it('switches itself off with the reason when the prompt changed while counting down', () => {
    const { app, ws, clock, values, document } = setup();
    app.runAutoSubmitCheck();
    values.autoSubmitPromptId = 'prompt_2_2';
    clock.tick(45000);
    expect(ws.sent).toEqual([]);
    expect(values).toMatchObject({ autoSubmitEnabled: false, autoSubmitPromptId: null });
    expect(app.promptManager.clearAutoSubmitPrompt).toHaveBeenCalled();
    expect(notices(document)).toEqual([{ type: 'error', text: '自動提交已暫停：提示詞 ID 不一致' }]);
  });

  it('stops counting when the feedback is confirmed', () => {
    const { app, $ } = setup();
    app.runAutoSubmitCheck();
    app.handleWebSocketMessage({ type: 'feedback_received' });
    expect(app.autoSubmitManager.isEnabled).toBe(false);
    expect($('countdownDisplay').style.display).toBe('none');
  });
});

describe('agent evaluation', () => {
  function setup() {
    const ctx = start();
    const { window, document } = ctx;
    const $ = (id) => document.getElementById(id);
    const fire = (name, detail) => document.dispatchEvent(new window.CustomEvent(name, { detail }));
    const shown = (id) => $(id).style.display !== 'none';
    return { ...ctx, $, fire, shown };
  }

  it('asks for an evaluation, times it, and pre-fills the proposed reply with its verdict', () => {
    const { ws, clock, $, fire, shown } = setup();
    $('combinedFeedbackText').value = 'draft';
    $('agentReplyBtn').click();
    expect(ws.sent).toEqual([{ type: 'request_agent_evaluate' }]);
    expect([shown('agentReplyBtn'), $('agentReplyBtn').disabled]).toEqual([false, true]);
    expect([$('combinedFeedbackText').value, $('combinedFeedbackText').disabled]).toEqual(['', true]);

    fire('agent_evaluating', {});
    clock.tick(3000);
    expect($('agentLoadingTimer').textContent).toBe('3s');
    fire('agent_evaluating', {}); // restarts from 0 with a single timer
    clock.tick(1000);
    expect($('agentLoadingTimer').textContent).toBe('1s');

    fire('agent_reply', { success: true, is_valid: true, needs_user_decision: true, evaluation: 'Tests pass.', content: 'Please also update the docs.', error: '' });
    expect(shown('agentLoadingContainer')).toBe(false);
    clock.tick(5000);
    expect($('agentLoadingTimer').textContent).toBe('1s');
    expect([$('agentEvaluationBadge').textContent, $('agentEvaluationBadge').className]).toEqual(['通過', 'agent-eval-badge']);
    expect($('agentEvaluationText').textContent).toBe('Tests pass.');
    expect(shown('agentEvaluationResult') && shown('agentDecisionNotice')).toBe(true);
    expect($('agentDecisionText').textContent).toBe('Please also update the docs.');
    expect($('combinedFeedbackText').value).toBe('Please also update the docs.');
    expect($('combinedFeedbackText').classList.contains('agent-prefilled')).toBe(true);
    expect($('combinedFeedbackText').disabled).toBe(false);
    expect([shown('agentReplyBtn'), $('agentReplyBtn').disabled]).toEqual([true, false]);
  });

  it('marks a reply that needs work and leaves the emptied text area empty when it proposes nothing', () => {
    const { $, fire, shown } = setup();
    $('combinedFeedbackText').value = 'draft';
    $('agentReplyBtn').click();
    fire('agent_reply', { success: true, is_valid: false, needs_user_decision: false, evaluation: 'Missing tests.', content: '' });
    expect([$('agentEvaluationBadge').textContent, $('agentEvaluationBadge').className]).toEqual(['待改進', 'agent-eval-badge badge-warning']);
    expect(shown('agentDecisionNotice')).toBe(false);
    expect($('combinedFeedbackText').value).toBe('');
  });

  // Asking the agent empties the text area; when no reply comes back the
  // user's own draft must not be lost.
  it.each([
    // A failure once only gave the button back, with no word of why.
    { event: 'agent_reply', detail: { success: false, error: 'crashed' }, notice: null, button: true, error: '代理評估失敗：crashed' },
    { event: 'agent_timeout', detail: { message: 'too slow' }, notice: 'agentTimeoutNotice', button: true },
    { event: 'agent_cancelled', detail: undefined, notice: null, button: true },
    { event: 'agent_setup_required', detail: { message: 'log in', instructions: [] }, notice: 'agentLoginGuide', button: false },
  ])('$event gives the draft back and unlocks the text area', ({ event, detail, notice, button, error }) => {
    const { $, fire, shown, document } = setup();
    $('combinedFeedbackText').value = 'my draft';
    $('agentReplyBtn').click();
    fire('agent_evaluating', {});
    fire(event, detail);
    expect($('combinedFeedbackText').value).toBe('my draft');
    expect($('combinedFeedbackText').disabled).toBe(false);
    expect(shown('agentLoadingContainer')).toBe(false);
    for (const id of ['agentTimeoutNotice', 'agentLoginGuide']) expect(shown(id)).toBe(id === notice);
    expect([shown('agentReplyBtn'), !$('agentReplyBtn').disabled]).toEqual([button, button]);
    expect(notices(document)).toEqual(error ? [{ type: 'error', text: error }] : []);
  });

  // The backend's English reasons arrive with a message code; the user reads them in the page's language.
  it.each([
    {
      event: 'agent_reply', detail: { success: false, error: 'the evaluator exited with code 2', messageCode: 'agent.exitedWithCode', params: { code: 2 } },
      seen: ({ document }) => notices(document).map((n) => n.text), text: ['代理評估失敗：評估代理以代碼 2 結束，其錯誤輸出在伺服器的日誌中'],
    },
    {
      event: 'agent_timeout', detail: { message: 'no answer within 60 seconds', messageCode: 'agent.timedOut', params: { seconds: 60 } },
      seen: ({ $ }) => [$('agentTimeoutNotice').textContent], text: ['評估代理在 60 秒內沒有回答，已停止；請自行回覆'],
    },
    {
      // Without an evaluator: what to add where, and no check button, since asking again changes nothing.
      event: 'agent_setup_required', detail: { message: 'no evaluating agent', messageCode: 'agent.setupRequired', retry: false },
      seen: ({ $, shown }) => [$('agentLoginGuideText').textContent, shown('agentLoginCheckBtn')],
      text: ['尚未設定評估代理：伺服器需要 --evaluator COMMAND。請在代理的 MCP 設定中，於 args 加入 "--evaluator", "COMMAND"，然後重新啟動代理。', false],
    },
  ])('says $event in the page language', ({ event, detail, seen, text }) => {
    const page = setup();
    page.$('agentReplyBtn').click();
    page.fire('agent_evaluating', {});
    page.fire(event, detail);
    expect(seen(page)).toEqual(text);
  });

  it('follows the agent status: a hidden button stays hidden while unavailable and shows once available', () => {
    const { ws, $, fire, shown } = setup();
    fire('agent_setup_required', {});
    fire('agent_status', { available: false, reason: 'not logged in' });
    expect([shown('agentReplyBtn'), $('agentReplyBtn').disabled, $('agentReplyBtn').classList.contains('disabled')]).toEqual([false, true, true]);
    $('agentReplyBtn').click();
    expect(ws.sent).toEqual([]);
    $('agentLoginCheckBtn').click();
    fire('agent_status', { available: true, reason: '' });
    expect([shown('agentReplyBtn'), $('agentReplyBtn').disabled, $('agentReplyBtn').classList.contains('disabled')]).toEqual([true, false, false]);
    expect(shown('agentLoginGuide')).toBe(false);
    $('agentCancelBtn').click();
    expect(ws.sent).toEqual([{ type: 'check_agent_status' }, { type: 'cancel_agent_evaluate' }]);
  });
});
