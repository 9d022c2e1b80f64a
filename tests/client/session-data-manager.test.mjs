import { afterEach, describe, expect, it } from 'vitest';
import { loadSessions, settingsStub, settle, NOW, NOW_S } from './support/session-client.mjs';

// A zone 8 hours east of UTC, so local and UTC dates can differ.
process.env.TZ = 'Asia/Shanghai';

let env;
afterEach(() => env?.close());

const HOUR = 3600;

/** A data manager whose start-up load answered with `sessions`. */
async function start({ sessions = [], settings = settingsStub(), now = NOW, beforeScripts } = {}) {
  env = loadSessions({ now, beforeScripts });
  const events = [];
  const manager = new env.Lumeno.Session.DataManager({
    settingsManager: settings,
    onHistoryChange: (list) => events.push(['history', list.map((s) => s.session_id)]),
    onStatsChange: (stats) => events.push(['stats', { ...stats }]),
  });
  await settle(env.clock);
  env.backend.take('/api/all-sessions').answer({ sessions });
  await settle(env.clock);
  return { manager, events, backend: env.backend, settings };
}

function completed(id, fields = {}) {
  return { session_id: id, status: 'feedback_submitted', created_at: NOW_S - 60, ...fields };
}

describe('merging user messages', () => {
  const a = { timestamp: 100, submission_method: 'manual', type: 'feedback', content: 'first' };
  const b = { timestamp: 100, submission_method: 'manual', type: 'feedback', content: 'second, same second' };
  const c = { timestamp: 50, submission_method: 'auto', type: 'feedback', content: 'older' };
  const cases = [
    { title: 'the same record recorded twice is kept once', existing: [a], incoming: [a], expected: [a] },
    // Merging by whole-second timestamp alone dropped the second of these.
    { title: 'two messages sent in the same second are both kept', existing: [a], incoming: [b], expected: [a, b] },
    {
      title: 'field order does not make a different record',
      existing: [a],
      incoming: [{ content: 'first', type: 'feedback', submission_method: 'manual', timestamp: 100 }],
      expected: [a],
    },
    { title: 'the result is oldest first', existing: [a, b], incoming: [c], expected: [c, a, b] },
    { title: 'a missing list counts as empty', existing: undefined, incoming: [b, a], expected: [b, a] },
  ];

  it.each(cases)('$title', async ({ existing, incoming, expected }) => {
    const { manager } = await start({ sessions: [completed('s1', { user_messages: existing })] });
    manager.addSessionToHistory(completed('s1', { user_messages: incoming }));
    expect(manager.getSessionHistory()[0].user_messages).toEqual(expected);
  });
});

describe('the history list', () => {
  it('keeps at most 10 entries, newest first, while a loaded list stays as received', async () => {
    const loaded = Array.from({ length: 15 }, (_, i) => completed(`loaded-${i}`));
    const { manager } = await start({ sessions: loaded });
    expect(manager.getSessionHistory()).toHaveLength(15);

    const { manager: fresh } = await start();
    for (let i = 1; i <= 11; i++) expect(fresh.addSessionToHistory(completed(`s${i}`))).toBe(true);
    const ids = fresh.getSessionHistory().map((s) => s.session_id);
    expect(ids).toHaveLength(10);
    expect(ids[0]).toBe('s11');
    expect(ids).not.toContain('s1');
  });

  it('refuses a session that has not ended and replaces a listed one in place', async () => {
    const { manager } = await start({ sessions: [completed('a'), completed('b'), completed('c')] });
    expect(manager.addSessionToHistory({ session_id: 'd', status: 'waiting' })).toBe(false);
    expect(manager.addSessionToHistory(completed('b', { status: 'cancelled' }))).toBe(true);
    expect(manager.getSessionHistory().map((s) => [s.session_id, s.status]))
      .toEqual([['a', 'feedback_submitted'], ['b', 'cancelled'], ['c', 'feedback_submitted']]);
  });

  it('puts the current session in the history when its ending arrives, ended at the last message', async () => {
    const { manager } = await start();
    manager.updateStatusInfo({ session_id: 'live', status: 'waiting', created_at: NOW_S - 100, project_directory: '/p', summary: 's' });
    env.clock.tick(40_000);
    manager.addUserMessage({ content: 'done', images: [], submission_method: 'manual' });
    env.clock.tick(5_000);
    manager.updateStatusInfo({ session_id: 'live', status: 'feedback_submitted', created_at: NOW_S - 100 });
    const [entry] = manager.getSessionHistory();
    expect(entry).toMatchObject({ session_id: 'live', status: 'feedback_submitted', completed_at: NOW_S + 40, duration: 140 });
    expect(entry.user_messages.map((m) => m.content)).toEqual(['done']);
    expect(manager.getCurrentSession().status).toBe('feedback_submitted');
  });

  it('keeps the recorded end of a listed session when a reopened page hears of the ending again', async () => {
    const ended = completed('done', { summary: '# Work', completed_at: NOW_S - 30, duration: 30, feedback_source: 'manual' });
    const { manager } = await start({ sessions: [ended] });
    env.clock.tick(600_000);
    manager.updateStatusInfo({ session_id: 'done', status: 'feedback_submitted', created_at: NOW_S - 60, project_directory: '/p' });
    expect(manager.getSessionHistory()).toEqual([
      { ...ended, project_directory: '/p', saved_at: NOW_S + 600, user_messages: [] },
    ]);
  });
});

describe('a page that opens after its session ended', () => {
  const message = { timestamp: NOW_S - 5, submission_method: 'manual', type: 'feedback', content: 'looks good' };
  const status = { session_id: 'live', status: 'feedback_submitted', created_at: NOW_S - 60, project_directory: '/p', summary: 's' };

  // The backend lists its live session with the messages the page never saw.
  it.each([
    ['the status arrives before the list', true],
    ['the list arrives before the status', false],
  ])('shows the ended session as its current one, with its messages, when %s', async (_, statusFirst) => {
    env = loadSessions({ now: NOW });
    const shown = [];
    const manager = new env.Lumeno.Session.DataManager({
      settingsManager: settingsStub(),
      onSessionChange: (session) => shown.push(session && session.status),
    });
    if (statusFirst) manager.updateStatusInfo(status);
    await settle(env.clock);
    env.backend.take('/api/all-sessions').answer({ sessions: [{ ...status, user_messages: [message] }] });
    await settle(env.clock);
    if (!statusFirst) manager.updateStatusInfo(status);

    expect(manager.getCurrentSession()).toMatchObject({ session_id: 'live', status: 'feedback_submitted', project_directory: '/p' });
    expect(manager.getCurrentSession().user_messages).toEqual([message]);
    expect(shown).toEqual(['feedback_submitted']);
    expect(manager.getSessionHistory().map((s) => s.session_id)).toEqual(['live']);
  });
});

describe('retention', () => {
  const cases = [
    { title: 'saved just inside 72 hours', fields: { saved_at: NOW_S - 72 * HOUR + 1 }, kept: true },
    { title: 'saved exactly 72 hours ago', fields: { saved_at: NOW_S - 72 * HOUR }, kept: false },
    { title: 'saved 73 hours ago', fields: { saved_at: NOW_S - 73 * HOUR }, kept: false },
    { title: 'no saved_at: completed_at decides', fields: { completed_at: NOW_S - 80 * HOUR, created_at: NOW_S }, kept: false },
    // An entry without any time used to count as expired and was deleted.
    { title: 'no time at all', fields: { created_at: undefined }, kept: true },
  ];

  it.each(cases)('$title → kept: $kept', async ({ fields, kept }) => {
    const entry = { session_id: 'x', status: 'completed', ...fields };
    const { manager, backend } = await start({ sessions: [entry, completed('fresh', { saved_at: NOW_S })] });
    expect(manager.getSessionHistory().map((s) => s.session_id)).toEqual(kept ? ['x', 'fresh'] : ['fresh']);
    // The shortened list is saved back; an unchanged one is not.
    const saves = backend.pending('/api/save-session-history');
    expect(saves.map((s) => s.body.sessions.map((x) => x.session_id))).toEqual(kept ? [] : [['fresh']]);
  });

  it('never expires anything without a settings manager', async () => {
    const { manager } = await start({ settings: null, sessions: [completed('old', { saved_at: 1 })] });
    expect(manager.getSessionHistory()).toHaveLength(1);
  });
});

describe('statistics', () => {
  it("counts today's sessions only and averages durations under a day", async () => {
    // Midnight in the page's zone; the clock is at noon UTC.
    const midnight = new Date(NOW);
    midnight.setHours(0, 0, 0, 0);
    const today = midnight.getTime() / 1000;
    const { manager, events } = await start({
      sessions: [
        completed('today-1', { created_at: today + 10, duration: 100 }),
        completed('today-2', { created_at: today + 20, duration: 201 }),
        completed('today-long', { created_at: today + 30, duration: 25 * HOUR }),
        completed('yesterday', { created_at: today - 1, duration: 5000 }),
        completed('no-time', { created_at: undefined, duration: 50 }),
      ],
    });
    expect(manager.getStats()).toEqual({ todayCount: 3, averageDuration: 151 });
    expect(events.filter((e) => e[0] === 'stats').at(-1)[1]).toEqual({ todayCount: 3, averageDuration: 151 });
  });
});

describe('recording user messages', () => {
  const cases = [
    {
      level: 'full', text: 'hi <b>', images: [{ name: 'a.png', size: 3, type: 'image/png', data: 'QUJD' }],
      expected: { content: 'hi <b>', images: [{ name: 'a.png', size: 3, type: 'image/png' }] },
    },
    {
      level: 'basic', text: '  ab ', images: [{}, {}],
      expected: { content_length: 5, image_count: 2, has_content: true },
    },
    { level: 'basic', text: '   ', images: [], expected: { content_length: 3, image_count: 0, has_content: false } },
  ];

  it.each(cases)('at level $level records $expected', async ({ level, text, images, expected }) => {
    const { manager, backend } = await start({ settings: settingsStub({ userMessagePrivacyLevel: level }) });
    manager.updateCurrentSession({ session_id: 's1', created_at: NOW_S });
    expect(manager.addUserMessage({ content: text, images, submission_method: 'auto' })).toBe(true);
    const record = { timestamp: NOW_S, submission_method: 'auto', type: 'feedback', ...expected };
    expect(manager.getCurrentSession().user_messages).toEqual([record]);
    await settle(env.clock);
    expect(backend.take('/api/add-user-message').body).toEqual(record);
    // The snapshot save carries the current session with its message.
    const save = backend.take('/api/save-session-history');
    expect(save.body.sessions[0]).toMatchObject({ session_id: 's1', user_messages: [record] });
  });

  it.each([
    ['the privacy level is "disabled"', { userMessagePrivacyLevel: 'disabled' }],
    ['recording is switched off', { userMessageRecordingEnabled: false }],
  ])('records and sends nothing when %s', async (_, values) => {
    const { manager, backend } = await start({ settings: settingsStub(values) });
    manager.updateCurrentSession({ session_id: 's1' });
    expect(manager.addUserMessage({ content: 'secret', images: [] })).toBe(false);
    await settle(env.clock);
    expect(manager.getCurrentSession().user_messages).toBeUndefined();
    expect(backend.requests.map((r) => r.url)).toEqual(['/api/all-sessions?lang=zh-TW']);
  });
});

describe('loading', () => {
  // A slow answer to an older load used to overwrite the newer list.
  it('keeps the answer of the last load started, whatever order the answers come in', async () => {
    const { manager, backend, events } = await start();
    manager.loadFromServer();
    manager.loadFromServer();
    await settle(env.clock);
    const [older, newer] = backend.pending('/api/all-sessions');
    newer.answer({ sessions: [completed('new')] });
    await settle(env.clock);
    older.answer({ sessions: [completed('old')] });
    await settle(env.clock);
    expect(manager.getSessionHistory().map((s) => s.session_id)).toEqual(['new']);
    expect(events.filter((e) => e[0] === 'history').at(-1)).toEqual(['history', ['new']]);
  });

  it('falls back to the stored history, then to an empty list', async () => {
    const { manager, backend } = await start({ sessions: [completed('a')] });
    manager.loadFromServer();
    await settle(env.clock);
    backend.take('/api/all-sessions').answer({}, 500);
    await settle(env.clock);
    backend.take('/api/load-session-history').answer({ sessions: [completed('b')] });
    await settle(env.clock);
    expect(manager.getSessionHistory().map((s) => s.session_id)).toEqual(['b']);

    manager.loadFromServer();
    await settle(env.clock);
    backend.take('/api/all-sessions').fail();
    await settle(env.clock);
    backend.take('/api/load-session-history').answer({ unexpected: true });
    await settle(env.clock);
    expect(manager.getSessionHistory()).toEqual([]);
  });
});

describe('saving', () => {
  it('sends one save at a time, the newest list last, and never folds a clear into a save', async () => {
    const { manager, backend } = await start();
    manager.addSessionToHistory(completed('a'));
    manager.addSessionToHistory(completed('b'));
    manager.addSessionToHistory(completed('c'));
    await settle(env.clock);
    expect(backend.pending('/api/save-session-history')).toHaveLength(1);
    backend.take('/api/save-session-history').answer();
    await settle(env.clock);
    // The two waiting saves went as one, holding the newest list.
    const second = backend.pending('/api/save-session-history');
    expect(second.map((s) => s.body.sessions.map((x) => x.session_id))).toEqual([['c', 'b', 'a']]);

    const cleared = manager.clearHistory();
    manager.addSessionToHistory(completed('d'));
    await settle(env.clock);
    backend.take('/api/save-session-history').answer();
    await settle(env.clock);
    const clear = backend.take('/api/save-session-history');
    expect(clear.url).toBe('/api/save-session-history');
    expect(clear.body.sessions).toEqual([]);
    clear.answer();
    await settle(env.clock);
    expect(await cleared).toBe(true);
    expect(backend.take('/api/save-session-history').body.sessions.map((s) => s.session_id)).toEqual(['d']);
  });

  it.each([
    ['clearHistory', (r) => r.answer({ status: 'error' }, 500), false],
    ['clearHistory', (r) => r.fail(), false],
    ['clearHistory', (r) => r.answer(), true],
    ['clearAllUserMessages', (r) => r.answer({ status: 'error' }, 500), false],
    ['clearAllUserMessages', (r) => r.answer(), true],
  ])('%s reports the backend answer, not its own', async (method, answer, expected) => {
    const { manager, backend } = await start({ sessions: [completed('a', { user_messages: [{ timestamp: 1, content: 'x' }] })] });
    let result = 'pending';
    manager[method]().then((ok) => { result = ok; });
    await settle(env.clock);
    expect(result).toBe('pending');
    answer(backend.take('/api/save-session-history'));
    await settle(env.clock);
    expect(result).toBe(expected);
  });

  it.each([
    ['a refused save', (r) => r.answer({ status: 'error' }, 500), 1],
    ['a save that cannot reach the backend', (r) => r.fail(), 1],
    ['a kept save', (r) => r.answer(), 0],
  ])('shows the user %s of the history', async (_title, answer, notices) => {
    const { manager, backend } = await start();
    const shown = [];
    env.window.Lumeno.Utils.showMessage = (text, kind) => shown.push([text, kind]);
    manager.addSessionToHistory(completed('a'));
    await settle(env.clock);
    answer(backend.take('/api/save-session-history'));
    await settle(env.clock);
    expect(shown).toEqual(notices ? [['會話無法儲存到歷史記錄', 'error']] : []);
  });

  it('gives up a save that never answers so later saves still go out', async () => {
    const { manager, backend } = await start();
    manager.addSessionToHistory(completed('a'));
    manager.addSessionToHistory(completed('b'));
    await settle(env.clock);
    env.clock.tick(15_000);
    await settle(env.clock);
    expect(backend.pending('/api/save-session-history')).toHaveLength(2);
  });
});

describe('exports', () => {
  function captureDownloads(window) {
    const downloads = [];
    window.URL.createObjectURL = (blob) => { downloads.push({ blob }); return 'blob:test'; };
    window.URL.revokeObjectURL = () => {};
    window.HTMLAnchorElement.prototype.click = function click() { downloads.at(-1).name = this.download; };
    return downloads;
  }

  it('names the files with the UTC date and leaves messages out while recording is off', async () => {
    // 01:30 on 2 January in a zone 8 hours east of UTC is still 1 January in UTC.
    const now = Date.UTC(2026, 0, 1, 17, 30);
    const settings = settingsStub();
    const { manager } = await start({
      now,
      settings,
      sessions: [completed('abcdef123456', { summary: 'S', saved_at: now / 1000, user_messages: [{ timestamp: 1, content: 'x' }] })],
    });
    const downloads = captureDownloads(env.window);
    expect(manager.exportSessionHistory()).toBe('session-history-2026-01-01.json');
    expect(manager.exportSingleSession('abcdef123456')).toBe('session-abcdef12-2026-01-01.json');
    expect(manager.exportSingleSession('missing')).toBeNull();
    expect(downloads.map((d) => d.name)).toEqual(['session-history-2026-01-01.json', 'session-abcdef12-2026-01-01.json']);
    const history = JSON.parse(await downloads[0].blob.text());
    expect(history).toMatchObject({ exportedAt: '2026-01-01T17:30:00.000Z', sessionCount: 1 });
    expect(Object.keys(history.sessions[0])).toEqual([
      'session_id', 'created_at', 'status', 'ai_summary', 'saved_at', 'user_messages', 'user_message_count',
    ]);

    settings.values.userMessageRecordingEnabled = false;
    manager.exportSessionHistory();
    expect(JSON.parse(await downloads[2].blob.text()).sessions[0].user_messages).toBeUndefined();
  });

  it('throws when the download cannot start instead of naming a file', async () => {
    const { manager } = await start({ sessions: [completed('a')] });
    env.window.URL.createObjectURL = () => { throw new Error('blocked'); };
    expect(() => manager.exportSessionHistory()).toThrow('blocked');
  });
});

// The backend keeps what the user wrote with the answer it took and hands
// it back; the page shows it under that session and sends nothing itself.
describe('keeping the record of a taken answer', () => {
  const note = { timestamp: NOW_S, type: 'feedback', submission_method: 'manual', content: 'ship it' };

  it.each([
    { title: 'the current session', current: 's1', history: [], target: 'current', kept: true },
    { title: 'a session already in the history', current: 's2', history: [completed('s1')], target: 'history', kept: true },
    { title: 'a session the page does not know', current: 's2', history: [], target: null, kept: false },
  ])('under $title', async ({ current, history, target, kept }) => {
    const { manager, backend } = await start({ sessions: history });
    manager.updateCurrentSession({ session_id: current, created_at: NOW_S });
    await settle(env.clock);
    const before = backend.requests.length;
    expect(manager.keepUserMessage('s1', note)).toBe(kept);
    // Handed back twice (two pages, a reload): still one record.
    manager.keepUserMessage('s1', note);
    if (target === 'current') expect(manager.getCurrentSession().user_messages).toEqual([note]);
    if (target === 'history') expect(manager.findSessionById('s1').user_messages).toEqual([note]);
    if (!kept) expect(manager.getCurrentSession().user_messages).toBeUndefined();
    await settle(env.clock);
    expect(backend.requests.slice(before).map((r) => r.url)).toEqual([]);
  });
});

// The session card shows labelled text in the page's language; what is
// stored of a session is the value the card drew, never the label.
describe('what the page shows of a session', () => {
  it.each([
    { language: 'en', labels: { 'sessionManagement.project': 'Project', 'sessionManagement.aiSummary': 'AI summary', 'sessionManagement.noSummary': 'No summary' } },
    { language: 'zh-TW', labels: {} },
    { language: 'zh-CN', labels: { 'sessionManagement.project': '项目', 'sessionManagement.noSummary': '无摘要' } },
  ])('in $language stores the directory and no summary label', async ({ labels }) => {
    const { manager } = await start();
    env.window.i18nManager = { t: (key, fallback) => labels[key] ?? fallback };
    const renderer = new env.Lumeno.Session.UIRenderer({ renderDebounceDelay: 0 });
    renderer.drawCurrentSession({ session_id: 'old', status: 'waiting', project_directory: '/work/app', summary: '' }, true);
    expect(env.document.querySelector('.session-project').textContent).toMatch(/\/work\/app$/);
    manager.updateStatusInfo({ session_id: 's1', status: 'waiting' });
    const session = manager.getCurrentSession();
    expect(session.project_directory).toBe('/work/app');
    expect(session.summary ?? null).toBeNull();
  });
});
