import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { projectRoot } from './support/load-client.mjs';
import { loadSessions, settingsStub, settle, NOW_S } from './support/session-client.mjs';

let env;
afterEach(() => env?.close());

/** A session manager on the real main page, after its start-up load answered `sessions`. */
async function start({ sessions = [], settings = settingsStub(), clipboard, shell } = {}) {
  env = loadSessions({
    beforeScripts(window) {
      if (shell) shell.install(window);
      if (clipboard) {
        Object.defineProperty(window.navigator, 'clipboard', { value: clipboard, configurable: true });
        Object.defineProperty(window, 'isSecureContext', { value: true, configurable: true });
      }
    },
  });
  const manager = new env.Lumeno.SessionManager({ settingsManager: settings });
  env.window.Lumeno.app = { sessionManager: manager };
  await settle(env.clock);
  env.backend.take('/api/all-sessions').answer({ sessions });
  await settle(env.clock);
  env.clock.tick(400);
  return { manager, data: manager.dataManager, backend: env.backend, document: env.document };
}

/**
 * The desktop shell's side of a download: its bridge's listen, the links the
 * page follows and the object URLs it releases; report() is the shell's
 * "download-done" event.
 */
function fakeShell() {
  const listeners = [];
  const shell = {
    clicked: [],
    released: [],
    install(window) {
      window.__BRENVAR__ = { event: { listen: async (name, handler) => { listeners.push({ name, handler }); return () => {}; } } };
      let made = 0;
      window.URL.createObjectURL = () => `blob:export-${++made}`;
      window.URL.revokeObjectURL = (url) => shell.released.push(url);
      window.HTMLAnchorElement.prototype.click = function click() { shell.clicked.push({ url: this.href, name: this.download }); };
    },
    report(payload) {
      listeners.filter((l) => l.name === 'download-done').forEach((l) => l.handler({ event: 'download-done', id: 1, payload }));
    },
  };
  return shell;
}

function notices() {
  return [...env.document.querySelectorAll('body > .message')].map((el) => ({
    type: el.className.replace('message message-', ''), text: el.textContent,
  }));
}

function cards() {
  return [...env.document.querySelectorAll('#sessionHistoryList .session-card')].map((card) => [
    card.getAttribute('data-session-id'), card.querySelector('.status-badge').textContent,
  ]);
}

const entry = (id, status = 'feedback_submitted', fields = {}) => ({ session_id: id, status, created_at: NOW_S - 60, ...fields });

describe('history view', () => {
  const ten = Array.from({ length: 10 }, (_, i) => entry(`s${i}`));

  // The view used to redraw only when the length changed, so once it held 10
  // entries nothing new ever showed.
  it.each([
    ['a new session pushes the oldest out', [entry('new', 'timeout'), ...ten.slice(0, 9)], 'new', '已逾時'],
    ['a status changes', [entry('s0', 'cancelled'), ...ten.slice(1)], 's0', '已取消'],
  ])('redraws a list of 10 when %s', async (_, next, id, text) => {
    const { manager } = await start({ sessions: ten });
    expect(cards()).toHaveLength(10);
    manager.uiRenderer.renderSessionHistory(next);
    env.clock.tick(100);
    expect(cards()).toHaveLength(10);
    expect(cards().find(([cardId]) => cardId === id)).toEqual([id, text]);
  });

  // Each locale formatter holds native memory that the engine frees only when
  // its collector runs: one per card and redraw grew the window by megabytes
  // a session.
  it('draws every card time with one locale formatter, however often the list is redrawn', async () => {
    const { manager } = await start();
    const { window } = env;
    const expected = new window.Date((NOW_S - 60) * 1000).toLocaleTimeString();
    let built = 0;
    const RealFormat = window.Intl.DateTimeFormat;
    window.Intl.DateTimeFormat = function (...args) { built += 1; return new RealFormat(...args); };
    for (const name of ['toLocaleTimeString', 'toLocaleDateString', 'toLocaleString']) {
      const real = window.Date.prototype[name];
      window.Date.prototype[name] = function (...args) { built += 1; return real.apply(this, args); };
    }
    const list = Array.from({ length: 40 }, (_, i) => entry(`t${i}`));
    manager.uiRenderer.renderSessionHistory(list);
    env.clock.tick(100);
    manager.uiRenderer.renderSessionHistory([entry('t40'), ...list]);
    env.clock.tick(100);
    expect(cards()).toHaveLength(41);
    expect(env.document.querySelector('.session-card.history .session-time').textContent).toBe(`建立時間: ${expected}`);
    expect(built).toBeLessThanOrEqual(1);
  });

  // Every redraw built every card anew: thousands of discarded nodes a
  // session for the window to collect, more with each session kept.
  it('keeps the cards that show the same across redraws, and lets go of the ones no longer listed after one more drawing', async () => {
    const { manager, document } = await start({ sessions: ten });
    const renderer = manager.uiRenderer;
    const cardOf = (id) => document.querySelector(`.session-card.history[data-session-id="${id}"]`);
    const before = Object.fromEntries(ten.map((s) => [s.session_id, cardOf(s.session_id)]));

    // A new session in front, the oldest out, one status changed.
    const next = [entry('new'), entry('s0', 'cancelled'), ...ten.slice(1, 9)];
    renderer.renderSessionHistory(next);
    env.clock.tick(100);
    expect(cards().map(([id]) => id)).toEqual(next.map((s) => s.session_id));
    for (const s of ten.slice(1, 9)) expect(cardOf(s.session_id)).toBe(before[s.session_id]);
    expect(cardOf('s0')).not.toBe(before.s0);
    expect(cards()[1]).toEqual(['s0', '已取消']);
    expect([...renderer.historyCards.keys()].sort()).toEqual(next.map((s) => s.session_id).sort());
    const held = () => [...renderer.historyCards.values(), ...renderer.restingHistoryCards.values()].map((v) => v.card);
    expect(held()).not.toContain(before.s0);
    expect(held()).toContain(before.s9);

    // The kept cards still act for their own session.
    let opened = null;
    env.Lumeno.SessionManager.viewSessionDetails = (id) => { opened = id; };
    cardOf('s5').querySelector('.session-actions .btn-small').click();
    expect(opened).toBe('s5');

    // One more drawing without it, and the card that left is let go.
    renderer.renderSessionHistory(next.slice(0, 9));
    env.clock.tick(100);
    expect(held()).not.toContain(before.s9);

    renderer.renderSessionHistory([]);
    env.clock.tick(100);
    renderer.renderSessionHistory([entry('other')]);
    env.clock.tick(100);
    expect(held()).toHaveLength(1);
    renderer.cleanup();
    expect(renderer.historyCards).toBeNull();
    expect(renderer.restingHistoryCards).toBeNull();
  });

  // Adding a finished session keeps the newest ten; the load after it lists
  // every kept session again. Each session swung the panel from all cards to
  // ten and back, building all but ten of them anew.
  it('reuses the cards of a list that shrank to ten and grew back, moving none that stayed in place', async () => {
    const all = Array.from({ length: 30 }, (_, i) => entry(`k${i}`));
    const { manager, document } = await start({ sessions: all });
    const renderer = manager.uiRenderer;
    const list = document.querySelector('#sessionHistoryList');
    const before = [...list.children];
    expect(before).toHaveLength(30);

    renderer.renderSessionHistory([entry('fresh'), ...all.slice(0, 9)]);
    env.clock.tick(100);
    expect(cards()).toHaveLength(10);
    const moved = [];
    new env.window.MutationObserver((records) => records.forEach((r) => moved.push(...r.addedNodes, ...r.removedNodes)))
      .observe(list, { childList: true });
    renderer.renderSessionHistory([entry('fresh'), ...all]);
    env.clock.tick(100);
    await settle(env.clock);
    const after = [...list.children];
    expect(after).toHaveLength(31);
    expect(after.slice(1)).toEqual(before);
    // Only the cards that had left the list came back; the ten shown stayed.
    expect(moved).toHaveLength(21);
    expect(moved).not.toContain(after[0]);
  });

  it('leaves an unchanged list alone and shows the empty state when it empties', async () => {
    const { manager, document } = await start({ sessions: ten });
    const firstCard = document.querySelector('.session-card.history');
    manager.uiRenderer.renderSessionHistory(ten.map((s) => ({ ...s })));
    env.clock.tick(100);
    expect(document.querySelector('.session-card.history')).toBe(firstCard);
    manager.uiRenderer.renderSessionHistory([]);
    env.clock.tick(100);
    expect(document.querySelector('#sessionHistoryList').textContent).toBe('暫無歷史會話');
    expect(document.getElementById('sessionCount').textContent).toBe('0');
  });

  it('shows values from the backend as text and binds the card buttons from script', async () => {
    const hostile = '<img src=x onerror="window.hacked=1">';
    const { document } = await start({ sessions: [entry(hostile, hostile)] });
    const card = document.querySelector('.session-card.history');
    expect(card.querySelector('img')).toBeNull();
    expect(card.querySelector('.status-badge').textContent).toBe(hostile);
    const handlerAttributes = [...card.querySelectorAll('*')]
      .flatMap((el) => [...el.attributes].map((a) => a.name)).filter((name) => name.startsWith('on'));
    expect(handlerAttributes).toEqual([]);
    card.querySelector('.btn-small').click();
    expect(document.querySelector('#sessionDetailsModal .session-id').textContent).toBe(hostile);
    expect(env.window.hacked).toBeUndefined();
  });

  it('shows the statistics and reloads from the backend on refresh', async () => {
    const { backend, document } = await start({ sessions: [entry('a', 'completed', { created_at: NOW_S - 100, duration: 65 })] });
    expect(document.querySelector('.stat-today-count').textContent).toBe('1');
    expect(document.querySelector('.stat-average-duration').textContent).toBe('1分鐘5秒');
    document.getElementById('refreshSessions').click();
    document.getElementById('refreshSessions').click();
    await settle(env.clock);
    expect(backend.pending('/api/all-sessions')).toHaveLength(1);
    backend.take('/api/all-sessions').answer({ sessions: [entry('a'), entry('b')] });
    await settle(env.clock);
    env.clock.tick(400);
    expect(cards().map(([id]) => id)).toEqual(['a', 'b']);
  });
});

describe('current session', () => {
  it('shows the session in the card and the header, and redraws when it ends in place', async () => {
    const { data, document } = await start();
    data.updateStatusInfo({
      session_id: 'abcdef1234567890', status: 'waiting', created_at: NOW_S - 75,
      project_directory: '/home/me/work/projects/a-long-project-name/app', summary: 'did things',
    });
    env.clock.tick(100);
    expect(document.getElementById('currentSessionId').textContent).toBe('abcdef12...');
    expect(document.getElementById('currentSessionId').getAttribute('data-full-id')).toBe('abcdef1234567890');
    expect(document.getElementById('projectPathDisplay').textContent).toBe('...\\a-long-project-name\\app');
    expect(document.getElementById('sessionAge').textContent).toBe('01:15');
    expect(document.querySelector('#currentSessionCard .status-badge').textContent).toBe('等待回饋');

    // The ending changes the stored record itself; the card must still follow it.
    data.updateStatusInfo({ session_id: 'abcdef1234567890', status: 'timeout', created_at: NOW_S - 75 });
    env.clock.tick(250);
    expect(document.querySelector('#currentSessionCard .status-badge').textContent).toBe('已逾時');
    expect(document.getElementById('sessionStatusText').textContent).toBe('已逾時');
    const age = document.getElementById('sessionAge').textContent;
    env.clock.tick(5000);
    expect(document.getElementById('sessionAge').textContent).toBe(age);
  });
});

describe('Markdown copies', () => {
  const full = { timestamp: 1767268800, submission_method: 'manual', type: 'feedback', content: 'line 1\nline 2', images: [{ name: 'a', size: 1, type: 'x' }] };
  const basic = { timestamp: 999999999, submission_method: 'auto', type: 'feedback', content_length: 5, image_count: 0, has_content: true };
  const session = {
    session_id: 'abc', project_directory: '/p', summary: 'sum', status: 'waiting', created_at: 1767268000,
    user_messages: [full, basic],
  };

  // A localisation manager over the real translation documents.
  function speak(lang) {
    const document = JSON.parse(readFileSync(join(projectRoot, 'web/locales', `${lang}.json`), 'utf8'));
    env.window.i18nManager = {
      getCurrentLanguage: () => lang,
      t: (key, params) => {
        const text = key.split('.').reduce((node, part) => node?.[part], document);
        if (typeof text !== 'string') return key;
        return text.replace(/\{(\w+)\}/g, (m, name) => (params && typeof params === 'object' && name in params ? String(params[name]) : m));
      },
    };
  }

  it('builds the session and user copies line for line', async () => {
    const { manager } = await start();
    speak('zh-TW');
    const copy = manager.formatCurrentSessionContent(session).split('\n');
    // Times are dates a person reads, never the raw seconds.
    const date = /^\*\*(建立時間|時間)\*\*: 2026年1月1日 \S*\d{1,2}:\d{2}:\d{2}$/;
    expect(copy.filter((line) => /時間\*\*: (?!N\/A)/.test(line)).every((line) => date.test(line))).toBe(true);
    const withoutTimes = copy.map((line) => (date.test(line) ? line.replace(/: .*/, ': <date>') : line));
    expect(withoutTimes).toEqual([
      '# MCP Brenvar - 當前會話內容', '', '**會話 ID**: abc', '**專案目錄**: /p', '**摘要**: sum', '**狀態**: 等待回饋',
      '**建立時間**: <date>', '**更新時間**: N/A', '',
      '## 用戶訊息', '### 訊息 1', '**時間**: <date>', '**提交方式**: 手動提交', '**內容**: line 1', 'line 2', '**圖片數量**: 1', '',
      '### 訊息 2', '**時間**: <date>', '**提交方式**: 自動提交', '**內容長度**: 5 字元', '**圖片數量**: 0', '**有內容**: 是', '',
    ]);
    expect(manager.formatCurrentUserContent([{ timestamp: NOW_S, privacy_note: 'off' }, { timestamp: NOW_S }]).replace(/時間\*\*: [^\n]*/g, '時間**: <date>')).toBe([
      '# MCP Brenvar - 用戶發送內容', '', '## 訊息 1', '**時間**: <date>', '**內容**: [內容記錄已停用 - 隱私設定]', '',
      '## 訊息 2', '**時間**: <date>', `**原始資料**: {\n  "timestamp": ${NOW_S}\n}`, '',
    ].join('\n'));
  });

  it.each([
    ['zh-TW', ['# MCP Brenvar - 當前會話內容', '**狀態**: 等待回饋', '## 用戶訊息', '### 訊息 1'], /^\*\*建立時間\*\*: 2026年1月1日 /],
    ['zh-CN', ['# MCP Brenvar - 当前会话内容', '**状态**: 等待反馈', '## 用户消息', '### 消息 1'], /^\*\*创建时间\*\*: 2026年1月1日 /],
    ['en', ['# MCP Brenvar - Current session', '**Status**: Waiting for feedback', '## Your messages', '### Message 1'], /^\*\*Started\*\*: January 1, 2026/],
  ])('writes the copy in the page language: %s', async (lang, lines, created) => {
    const { manager } = await start();
    speak(lang);
    const copy = manager.formatCurrentSessionContent(session).split('\n');
    for (const line of lines) expect(copy).toContain(line);
    expect(copy.find((line) => created.test(line)), copy.join('\n')).toBeDefined();
    expect(copy.join('\n')).not.toContain(String(session.created_at));
  });

  it('puts the copy on the clipboard, or says why not', async () => {
    const written = [];
    const { manager, data } = await start({ clipboard: { writeText: async (text) => { written.push(text); } } });
    await manager.copyCurrentSessionContent();
    await manager.copyCurrentUserContent();
    data.updateCurrentSession({ session_id: 'abc', status: 'waiting' });
    await manager.copyCurrentUserContent();
    data.updateCurrentSession({ session_id: 'abc', user_messages: [basic] });
    await manager.copyCurrentSessionContent();
    await manager.copyCurrentUserContent();
    expect(notices()).toEqual([
      { type: 'error', text: '沒有當前會話數據' },
      { type: 'warning', text: '當前會話沒有數據' },
      { type: 'warning', text: '當前會話沒有用戶消息記錄' },
      { type: 'success', text: '當前會話內容已複製到剪貼板' },
      { type: 'success', text: '當前用戶內容已複製到剪貼板' },
    ]);
    expect(written).toEqual([
      manager.formatCurrentSessionContent(data.getCurrentSession()),
      manager.formatCurrentUserContent([basic]),
    ]);
  });
});

describe('exports and clearing', () => {
  it('names the exported file, and reports a download that failed instead of success', async () => {
    const { manager } = await start({ sessions: [entry('abcdef123')] });
    env.window.URL.createObjectURL = () => 'blob:x';
    env.window.URL.revokeObjectURL = () => {};
    env.window.HTMLAnchorElement.prototype.click = () => {};
    manager.exportSessionHistory();
    env.window.Lumeno.SessionManager.exportSingleSession('abcdef123');
    env.window.Lumeno.SessionManager.exportSingleSession('not-listed');
    env.window.URL.createObjectURL = () => { throw new Error('downloads are blocked'); };
    manager.exportSessionHistory();
    expect(notices()).toEqual([
      { type: 'success', text: '會話歷史已匯出: session-history-2026-01-01.json' },
      { type: 'success', text: '會話已匯出: session-abcdef12-2026-01-01.json' },
      { type: 'error', text: '匯出失敗: downloads are blocked' },
    ]);
  });

  // The desktop window's shell saves the download and reports where it went,
  // for the object URL the page handed it: the page tells the user that, and
  // keeps the URL until the report (the shell reads it after the click).
  describe('in the desktop window', () => {
    const FOLDER_TEXT = '無法寫入下載資料夾 /home/ana/ro（Permission denied）。請確認這個資料夾可以寫入，或以 XDG_DOWNLOAD_DIR 指定另一個資料夾';
    it.each([
      ['a saved file by its path', { ok: true, path: '/home/ana/Downloads/session-history-2026-01-01 (1).json' },
        { type: 'success', text: '會話歷史已匯出: /home/ana/Downloads/session-history-2026-01-01 (1).json' }],
      ['a folder it cannot write', { ok: false, reason: 'folder', folder: '/home/ana/ro', detail: 'Permission denied' },
        { type: 'error', text: `匯出失敗: ${FOLDER_TEXT}` }],
      ['a download that failed', { ok: false, reason: 'failed', detail: 'No space left on device' },
        { type: 'error', text: '匯出失敗: 檔案未能儲存（No space left on device）' }],
      ['a success without a path as a failure', { ok: true },
        { type: 'error', text: '匯出失敗: 檔案未能儲存（）' }],
    ])('reports %s', async (_, report, expected) => {
      const shell = fakeShell();
      const { manager } = await start({ sessions: [entry('abcdef123')], shell });
      const done = manager.exportSessionHistory();
      await settle(env.clock);
      expect(shell.clicked).toEqual([{ url: 'blob:export-1', name: 'session-history-2026-01-01.json' }]);
      shell.report({ url: 'blob:elsewhere', ok: true, path: '/tmp/x.json' });  // another download's
      await settle(env.clock);
      expect(notices()).toEqual([]);
      expect(shell.released).toEqual([]);
      shell.report({ url: 'blob:export-1', ...report });
      await done;
      expect(notices()).toEqual([expected]);
      expect(shell.released).toEqual(['blob:export-1']);
    });

    it('names a single session and says so when the shell never reports', async () => {
      const shell = fakeShell();
      const { manager } = await start({ sessions: [entry('abcdef123')], shell });
      const done = env.window.Lumeno.SessionManager.exportSingleSession('abcdef123');
      await settle(env.clock);
      expect(shell.clicked.map((c) => c.name)).toEqual(['session-abcdef12-2026-01-01.json']);
      env.clock.tick(59_000);
      await settle(env.clock);
      expect(notices()).toEqual([]);
      env.clock.tick(1_000);
      await done;
      expect(notices()).toEqual([{ type: 'error', text: '匯出失敗: 桌面程式沒有回報檔案是否已儲存' }]);
      expect(shell.released).toEqual(['blob:export-1']);
      // A report after the page gave up changes nothing.
      shell.report({ url: 'blob:export-1', ok: true, path: '/tmp/late.json' });
      await settle(env.clock);
      expect(notices()).toHaveLength(1);
      expect(manager.exportSingleSession('not-listed')).toBeUndefined();
    });
  });

  it.each([
    ['sessionTabClearAllBtn', 200, { type: 'success', text: '會話歷史已清空' }],
    ['sessionTabClearAllBtn', 500, { type: 'error', text: '清空失敗' }],
    ['sessionTabClearMessagesBtn', 200, { type: 'success', text: '用戶訊息記錄已清空' }],
    ['sessionTabClearMessagesBtn', 500, { type: 'error', text: '清空失敗' }],
  ])('%s with a backend answering %i shows its notice only after the answer', async (button, status, expected) => {
    const { backend, document } = await start({ sessions: [entry('a')] });
    env.window.confirm = () => true;
    document.getElementById(button).click();
    await settle(env.clock);
    expect(notices()).toEqual([]);
    backend.take('/api/save-session-history').answer({}, status);
    await settle(env.clock);
    expect(notices()).toEqual([expected]);
  });

  it('changes and sends nothing when the confirmation is cancelled', async () => {
    const { backend, data, document } = await start({ sessions: [entry('a', 'completed', { user_messages: [{ timestamp: 1 }] })] });
    env.window.confirm = () => false;
    document.getElementById('sessionTabClearAllBtn').click();
    document.getElementById('sessionTabClearMessagesBtn').click();
    await settle(env.clock);
    expect(backend.pending('/api/save-session-history')).toEqual([]);
    expect(data.getSessionHistory()[0].user_messages).toHaveLength(1);
  });

  it('reports a details request when no controller is registered', async () => {
    await start();
    env.window.Lumeno.app = undefined;
    env.window.Lumeno.SessionManager.viewSessionDetails('x');
    env.window.Lumeno.SessionManager.exportSingleSession('x');
    expect(notices()).toEqual([{ type: 'error', text: '會話管理器未初始化' }]);
  });
});

describe('current session card', () => {
  const card = () => env.document.getElementById('currentSessionCard');
  const cardText = () => card().querySelector('.session-summary').textContent;

  // The page's own "載入中..." used to stay forever when no session was open.
  it('says there is no session until one opens, then shows it with its status', async () => {
    const { manager } = await start({ sessions: [entry('old')] });
    env.clock.tick(400);
    expect(cardText()).toBe('目前沒有活躍的會話數據');
    expect(card().querySelector('.session-id').textContent).toBe('會話 ID: --');
    expect(card().querySelector('.status-badge').hidden).toBe(true);

    manager.updateCurrentSession({ session_id: 'live-1', status: 'waiting', created_at: NOW_S, summary: 'Did the work', project_directory: '/p' });
    env.clock.tick(400);
    expect(cardText()).toBe('AI 摘要: Did the work');
    expect(card().querySelector('.status-badge').hidden).toBe(false);
    expect(card().querySelector('.status-badge').textContent).toBe('等待回饋');
  });
});
