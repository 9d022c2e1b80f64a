import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadClient } from './support/load-client.mjs';

const SCRIPTS = [
  'js/modules/utils.js', 'js/modules/utils/dom-utils.js', 'js/modules/utils/status-utils.js',
  'js/modules/constants/message-codes.js', 'js/modules/connection-monitor.js', 'js/modules/websocket-manager.js',
];

// A socket the test drives by hand: open(), receive(), serverClose(), fail().
function installFakeWebSocket(window) {
  const sockets = [];
  class FakeWebSocket {
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.sent = [];
      sockets.push(this);
    }
    send(text) { this.sent.push(JSON.parse(text)); }
    close() { this.readyState = 3; this.closedByClient = true; }
    open() { this.readyState = 1; this.onopen?.({}); }
    receive(message) { this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) }); }
    serverClose(code, reason = '') { this.readyState = 3; this.onclose?.({ code, reason }); }
    fail() { this.onerror?.({ type: 'error' }); }
  }
  window.WebSocket = FakeWebSocket;
  return sockets;
}

let client;
let sockets;
let statuses;
let manager;
let windowClose;
let jsdomClose;
let probes;
let health;
let accessChecks;
let keyed;
let navigations;

// /health as the page's fetch sees it: `health(signal)` answers each probe;
// by default nothing listens there.
const HEALTH = {
  refused: () => Promise.reject(new TypeError('Failed to fetch')),
  error500: () => Promise.resolve({ ok: false, status: 500 }),
  hangs: (signal) => new Promise((_, reject) => signal.addEventListener('abort', () => reject(new Error('aborted')))),
  ok: () => Promise.resolve({ ok: true, status: 200 }),
};

function setup({ url, random = 0, options = {} } = {}) {
  client = loadClient({ scripts: SCRIPTS, url });
  client.document.body.innerHTML = '<div id="sessionTimeoutDisplay" style="display:none"><span id="sessionTimeoutTimer"></span></div>';
  sockets = installFakeWebSocket(client.window);
  probes = [];
  health = HEALTH.refused;
  accessChecks = [];
  keyed = HEALTH.refused;
  navigations = [];
  // /health goes to `health`; a path behind the key, to `keyed`.
  client.window.fetch = (target, init) => {
    if (target.endsWith('/health')) {
      probes.push(target);
      return health(init.signal);
    }
    accessChecks.push(target);
    return keyed(init.signal);
  };
  client.window.Math.random = () => random;
  windowClose = vi.fn();
  jsdomClose = client.window.close;
  client.window.close = windowClose;
  statuses = [];
  manager = new client.window.Lumeno.WebSocketManager({
    onConnectionStatusChange: (status, text) => statuses.push([status, text]),
    navigate: (target) => navigations.push(target),
    ...options,
  });
  return manager;
}

afterEach(() => {
  if (client) {
    client.window.close = jsdomClose;
    client.close();
  }
  client = null;
});

const last = () => sockets[sockets.length - 1];
const notices = () => [...client.document.querySelectorAll('.message')].map((n) => [n.className, n.textContent]);

function connectAndOpen() {
  manager.connect();
  last().open();
  return last();
}

describe('connection URL and session token', () => {
  it('uses ws, the page host, /ws and lang, then the URI-encoded token after a reconnect', () => {
    setup();
    client.window.i18nManager = { t: (k, f) => (typeof f === 'string' ? f : k), getCurrentLanguage: () => 'en' };
    const socket = connectAndOpen();
    expect(socket.url).toBe('ws://127.0.0.1:8765/ws?lang=en');
    socket.receive({ type: 'connection_established', session_id: 'a b&c' });
    socket.serverClose(1006);
    client.clock.tick(1000);
    expect(last().url).toBe('ws://127.0.0.1:8765/ws?lang=en&session_token=a%20b%26c');
  });

  it('uses wss for a page loaded over https, and zh-TW without a localisation manager', () => {
    setup({ url: 'https://example.test:9443/page' });
    manager.connect();
    expect(last().url).toBe('wss://example.test:9443/ws?lang=zh-TW');
  });

  it('forgets the token on a session-replacement close and reconnects after 200 ms without counting', () => {
    setup();
    const socket = connectAndOpen();
    socket.receive({ type: 'connection_established', session_id: 'abc' });
    manager.reconnectAttempts = 2;
    socket.serverClose(1000, '會話更新');
    client.clock.tick(199);
    expect(sockets).toHaveLength(1);
    client.clock.tick(1);
    expect(last().url).toBe('ws://127.0.0.1:8765/ws?lang=zh-TW');
    expect(manager.reconnectAttempts).toBe(2);
  });
});

describe('open and messages', () => {
  it('reports connected, asks for the status and calls onOpen on open', () => {
    const onOpen = vi.fn();
    setup({ options: { onOpen } });
    const socket = connectAndOpen();
    expect(statuses).toEqual([['connecting', '連接中...'], ['connected', '已連接']]);
    expect(socket.sent).toEqual([{ type: 'get_status' }]);
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect(manager.isConnected).toBe(true);
    expect(manager.isReady()).toBe(false);
    socket.receive({ type: 'connection_established' });
    expect(manager.isReady()).toBe(true);
  });

  it('answers ping at once, even before the connection is established, copying the timestamp', () => {
    setup();
    const socket = connectAndOpen();
    socket.receive({ type: 'ping', timestamp: { any: 'value' } });
    socket.receive({ type: 'ping' });
    expect(socket.sent.slice(1)).toEqual([{ type: 'pong', timestamp: { any: 'value' } }, { type: 'pong' }]);
    expect('timestamp' in socket.sent[2]).toBe(false);
  });

  it.each([
    ['text that is not JSON', 'not json', true],
    ['null', 'null', false],
    ['zero', '0', false],
    ['an empty string', '""', false],
  ])('drops %s without calling onMessage', (_title, frame, warns) => {
    const onMessage = vi.fn();
    setup({ options: { onMessage } });
    const socket = connectAndOpen();
    socket.receive(frame);
    expect(onMessage).not.toHaveBeenCalled();
    expect(manager.isConnected).toBe(true);
    expect(client.consoleMessages.some((m) => m.level === 'warn')).toBe(warns);
  });

  it('hands every parsed message to onMessage and survives an exception there', () => {
    const seen = [];
    setup({ options: { onMessage: (data) => { seen.push(data.type); if (data.type === 'bad') throw new Error('x'); } } });
    const socket = connectAndOpen();
    socket.receive({ type: 'bad' });
    socket.receive({ type: 'unknown_type' });
    expect(seen).toEqual(['bad', 'unknown_type']);
    expect(client.consoleMessages.some((m) => m.level === 'error' && m.text.includes('解析 WebSocket 訊息失敗:'))).toBe(true);
  });

  it('passes a notification code on with its type, leaving number 201 and text "201" for the controller to tell apart', () => {
    const seen = [];
    setup({ options: { onMessage: (data) => seen.push(data.code) } });
    const socket = connectAndOpen();
    socket.receive({ type: 'notification', code: 201 });
    socket.receive({ type: 'notification', code: '201' });
    expect(seen).toEqual([201, '201']);
    expect(socket.sent).toEqual([{ type: 'get_status' }]);
  });

  it('sends a pending submission 100 ms after connection_established', () => {
    setup();
    const socket = connectAndOpen();
    manager.setPendingSubmission({ type: 'submit_feedback', feedback: 'hi' });
    socket.receive({ type: 'connection_established' });
    client.clock.tick(99);
    expect(socket.sent).toHaveLength(1);
    client.clock.tick(1);
    expect(socket.sent[1]).toEqual({ type: 'submit_feedback', feedback: 'hi' });
    expect(manager.pendingSubmission).toBeNull();
  });

  it('shows the translated messageCode of connection_established as a success notice', () => {
    setup();
    client.window.i18nManager = { t: (key, params) => `${key}/${params.n}`, getCurrentLanguage: () => 'en' };
    connectAndOpen().receive({ type: 'connection_established', messageCode: 'system.connectionEstablished', params: { n: 1 } });
    expect(notices()).toEqual([['message message-success', 'system.connectionEstablished/1']]);
  });

  // Pictures' Base64 is joined into the text without JSON.stringify; what
  // arrives must still be exactly the message, whatever surrounds it.
  const base64 = (bytes, seed) => Buffer.from(Array.from({ length: bytes }, (_, i) => (i * 31 + seed) & 255)).toString('base64');
  const picture = base64(96 * 1024, 1);
  it.each([
    ['pictures among fields that need escaping', {
      type: 'submit_feedback', feedback: 'say "hi"\n\u2028 \\ 你好', session_id: 's1',
      images: [{ name: 'a "b".png', type: 'image/png', size: 3, data: picture }, { name: 'c\\d.png', data: base64(70 * 1024, 2), note: undefined }],
      settings: { image_size_limit: 0, enable_base64_detail: false }, user_message: { content: 'x', images: [{ name: 'a "b".png' }] },
    }],
    ['a long data value that is not Base64 (escaped as usual)', { type: 'submit_feedback', images: [{ name: 'q', data: `${picture}"},{"injected":true` }] }],
    ['a short picture, an empty object and holes', { type: 'submit_feedback', images: [{ data: 'AAAA' }, {}, null, { data: picture }] }],
    ['a picture whose only member is its data', { images: [{ data: picture }] }],
    ['no pictures', { type: 'submit_feedback', feedback: 'text', images: [] }],
  ])('sends %s as the very same JSON value', (_, message) => {
    setup();
    const socket = connectAndOpen();
    expect(manager.send(message)).toBe(true);
    expect(socket.sent.at(-1)).toEqual(JSON.parse(JSON.stringify(message)));
  });

  it('vouches for a picture the page read itself only while its data is the one read', () => {
    setup();
    const socket = connectAndOpen();
    const { Utils } = client.window.Lumeno;
    const kept = { name: 'kept.png', data: picture };
    const replaced = { name: 'replaced.png', data: base64(80 * 1024, 3) };
    [kept, replaced].forEach((record) => Utils.markMadeAsBase64(record));
    replaced.data = `${picture}"},{"injected":true`;
    const message = { type: 'submit_feedback', images: [kept, replaced] };
    expect(manager.send(message)).toBe(true);
    expect(socket.sent.at(-1)).toEqual(JSON.parse(JSON.stringify(message)));
  });

  it('returns false and sends nothing when no socket is open', () => {
    setup();
    expect(manager.send({ type: 'x' })).toBe(false);
    manager.connect();
    expect(manager.send({ type: 'x' })).toBe(false);
    expect(last().sent).toEqual([]);
  });
});

describe('page events', () => {
  function captured(names) {
    const events = [];
    for (const name of names) client.document.addEventListener(name, (e) => events.push([name, e.detail]));
    return events;
  }

  it.each([
    { message: { type: 'countdown_start', seconds: 30 }, detail: { seconds: 30 } },
    { message: { type: 'countdown_stop' }, detail: null },
    { message: { type: 'auto_feedback_submitted', feedback: 'f', mode: 'm' }, detail: { feedback: 'f', mode: 'm' } },
    {
      message: { type: 'agent_reply' },
      detail: { content: '', evaluation: '', needs_user_decision: false, is_valid: true, success: true, error: '', messageCode: '', params: {} },
    },
    {
      message: { type: 'agent_reply', content: 'c', is_valid: 0, success: false, needs_user_decision: true, messageCode: 'agent.wroteNothing', params: 'x' },
      detail: { content: 'c', evaluation: '', needs_user_decision: true, is_valid: true, success: false, error: '', messageCode: 'agent.wroteNothing', params: {} },
    },
    { message: { type: 'agent_timeout' }, detail: { message: '', messageCode: '', params: {} } },
    { message: { type: 'agent_timeout', messageCode: 'agent.timedOut', params: { seconds: 5 } }, detail: { message: '', messageCode: 'agent.timedOut', params: { seconds: 5 } } },
    { message: { type: 'agent_status', available: 1 }, detail: { available: false, reason: '' } },
    {
      message: { type: 'agent_setup_required', instructions: 'no' },
      detail: { message: '', messageCode: '', retry: true, instructions: [] },
    },
    {
      message: { type: 'agent_setup_required', messageCode: 'agent.setupRequired', retry: false },
      detail: { message: '', messageCode: 'agent.setupRequired', retry: false, instructions: [] },
    },
  ])('$message.type re-published with its detail', ({ message, detail }) => {
    setup();
    const events = captured([message.type]);
    connectAndOpen().receive(message);
    expect(events).toEqual([[message.type, detail]]);
  });

  it('polls the agent login every 10 s after setup is required, until the agent is available', () => {
    setup();
    const socket = connectAndOpen();
    socket.receive({ type: 'agent_setup_required', message: 'log in' });
    client.clock.tick(9999);
    expect(socket.sent).toHaveLength(1);
    client.clock.tick(10001);
    expect(socket.sent.slice(1)).toEqual([{ type: 'check_agent_status' }, { type: 'check_agent_status' }]);
    socket.receive({ type: 'agent_status', available: false });
    client.clock.tick(10000);
    expect(socket.sent).toHaveLength(4);
    socket.receive({ type: 'agent_status', available: true });
    client.clock.tick(30000);
    expect(socket.sent.filter((m) => m.type === 'check_agent_status')).toHaveLength(3);
  });

  // A backend whose agent is set up by a start option says so with `retry`
  // false; polling it every 10 s for the page's whole life changed nothing.
  it('does not poll a backend whose answer cannot change, and stops when it says so', () => {
    setup();
    const socket = connectAndOpen();
    socket.receive({ type: 'agent_setup_required', message: 'set it up', retry: false });
    client.clock.tick(60000);
    expect(socket.sent.filter((m) => m.type === 'check_agent_status')).toHaveLength(0);
    manager.startLoginPolling();
    client.clock.tick(10000);
    socket.receive({ type: 'agent_status', available: false, retry: false });
    client.clock.tick(60000);
    expect(socket.sent.filter((m) => m.type === 'check_agent_status')).toHaveLength(1);
  });

  it('stops login polling on an agent reply', () => {
    setup();
    const socket = connectAndOpen();
    manager.startLoginPolling();
    socket.receive({ type: 'agent_reply', content: 'done' });
    client.clock.tick(60000);
    expect(socket.sent.some((m) => m.type === 'check_agent_status')).toBe(false);
  });
});

describe('heartbeat', () => {
  it('sends a heartbeat every minute with a null tab id, and measures the answer', () => {
    setup();
    const monitor = new client.window.Lumeno.ConnectionMonitor();
    manager.connectionMonitor = monitor;
    const socket = connectAndOpen();
    client.clock.tick(59999);
    expect(socket.sent).toHaveLength(1);
    client.clock.tick(1);
    expect(socket.sent[1]).toEqual({ type: 'heartbeat', tabId: null, timestamp: Date.UTC(2026, 0, 1) + 60000 });
    client.clock.tick(45);
    socket.receive({ type: 'heartbeat_response' });
    expect(monitor.currentLatency).toBe(45);
    expect(monitor.connectionQuality).toBe('excellent');
    expect(monitor.messageCount).toBe(1);
    socket.serverClose(1000);
    client.clock.tick(120000);
    expect(socket.sent.filter((m) => m.type === 'heartbeat')).toHaveLength(1);
  });

  it('carries the tab id and refreshes tab activity when a tab manager is given', () => {
    const tabManager = { tabId: 'tab_1', updateLastActivity: vi.fn() };
    setup({ options: { tabManager, heartbeatFrequency: 1000 } });
    const socket = connectAndOpen();
    client.clock.tick(1000);
    expect(socket.sent[1]).toMatchObject({ type: 'heartbeat', tabId: 'tab_1' });
    socket.receive({ type: 'heartbeat_response' });
    expect(tabManager.updateLastActivity).toHaveBeenCalledTimes(1);
  });
});

describe('closing and reconnecting', () => {
  it.each([
    {
      title: '4004: no active session, no reconnection, not even when the network returns',
      code: 4004, reason: '', online: false,
      statuses: [['disconnected', '沒有活躍會話']],
    },
    {
      title: '4005: session taken over, error and no reconnection, not even when the network returns',
      code: 4005, reason: '', online: false,
      statuses: [['disconnected', '已斷開'], ['error', '會話已失效，請關閉此視窗']],
    },
    {
      title: '1000 with another reason: normal end, reconnecting only when the network returns',
      code: 1000, reason: 'bye', online: true,
      statuses: [['disconnected', '已斷開']],
    },
  ])('$title', ({ code, reason, online, statuses: expected }) => {
    const onClose = vi.fn();
    setup({ options: { onClose } });
    connectAndOpen().serverClose(code, reason);
    expect(statuses.slice(2)).toEqual(expected);
    expect(onClose).toHaveBeenCalledWith({ code, reason });
    client.clock.tick(120000);
    client.window.dispatchEvent(new client.window.Event('online'));
    client.clock.tick(120000);
    expect(sockets).toHaveLength(online ? 2 : 1);
    expect(manager.isConnected).toBe(false);
    // A close the backend meant is no lost backend: nothing probes, nothing closes.
    expect(probes).toEqual([]);
    expect(windowClose).not.toHaveBeenCalled();
  });

  it.each([
    [0, [1000, 2000, 4000, 8000, 16000]],
    [0.999, [1999, 2999, 4999, 8999, 16999]],
  ])('backs off with random %s as %j, then shows the maximum notice once', (random, delays) => {
    setup({ random });
    connectAndOpen();
    for (const [i, delay] of delays.entries()) {
      last().serverClose(1006);
      expect(statuses.at(-1)).toEqual(['reconnecting', `重連中... (第${i + 1}次)`]);
      client.clock.tick(delay - 1);
      expect(sockets).toHaveLength(i + 1);
      client.clock.tick(1);
      expect(sockets).toHaveLength(i + 2);
      last().fail();
      expect(statuses.at(-1)).toEqual(['error', '連接錯誤']);
    }
    last().serverClose(1006);
    expect(notices()).toEqual([['message message-error', 'WebSocket 連接失敗，請刷新頁面重試']]);
    client.clock.tick(120000);
    client.window.dispatchEvent(new client.window.Event('online'));
    client.clock.tick(120000);
    expect(sockets).toHaveLength(6);
  });

  it('caps the delay at 30 s for a larger attempt limit', () => {
    setup({ options: { maxReconnectAttempts: 10 } });
    connectAndOpen();
    manager.reconnectAttempts = 6;
    last().serverClose(1006);
    expect(manager.reconnectDelay).toBe(30000);
  });

  it('resets the attempt counter on a successful open', () => {
    setup();
    connectAndOpen().serverClose(1006);
    client.clock.tick(1000);
    last().open();
    expect(manager.reconnectAttempts).toBe(0);
  });

  it('schedules nothing while offline, and reconnects 1 s after coming back online', () => {
    setup();
    connectAndOpen();
    client.window.dispatchEvent(new client.window.Event('offline'));
    expect(statuses.at(-1)).toEqual(['offline', '網路已斷開']);
    expect(manager.isConnected).toBe(true); // going offline does not close the socket
    last().serverClose(1006);
    client.clock.tick(60000);
    expect(sockets).toHaveLength(1);
    client.window.dispatchEvent(new client.window.Event('online'));
    client.clock.tick(999);
    expect(sockets).toHaveLength(1);
    client.clock.tick(1);
    expect(sockets).toHaveLength(2);
    expect(manager.reconnectAttempts).toBe(0);
  });

  it('ignores the late close of a socket it has replaced', () => {
    const onClose = vi.fn();
    setup({ options: { onClose } });
    const first = connectAndOpen();
    first.receive({ type: 'connection_established' });
    manager.connect();
    const second = last();
    expect(first.closedByClient).toBe(true);
    expect(manager.isReady()).toBe(false); // the new socket has not opened yet
    second.open();
    first.serverClose(1006);
    expect(manager.isConnected).toBe(true);
    expect(onClose).not.toHaveBeenCalled();
    client.clock.tick(60000);
    expect(second.sent.filter((m) => m.type === 'heartbeat')).toHaveLength(1);
    expect(sockets).toHaveLength(2);
  });

  it('close() releases everything and cancels a pending reconnection', () => {
    setup();
    const socket = connectAndOpen();
    manager.updateSessionTimeoutSettings({ enabled: true, seconds: 600 });
    manager.startLoginPolling();
    socket.serverClose(1006); // schedules attempt 1
    manager.close();
    socket.serverClose(1006);
    client.clock.tick(600000);
    expect(sockets).toHaveLength(1);
    expect(windowClose).not.toHaveBeenCalled();
    expect(manager.isReady()).toBe(false);
    expect(client.document.getElementById('sessionTimeoutDisplay').style.display).toBe('none');
  });

  it('reports a connection failure when the socket cannot be created, and schedules nothing', () => {
    setup();
    client.window.WebSocket = function () { throw new Error('bad url'); };
    manager.connect();
    expect(statuses).toEqual([['connecting', '連接中...'], ['error', '連接失敗']]);
    client.clock.tick(60000);
    expect(manager.websocket).toBeNull();
  });

  it('stays idle without WebSocket support', () => {
    setup();
    delete client.window.WebSocket;
    manager.connect();
    expect(statuses).toEqual([]);
    expect(manager.send({ type: 'x' })).toBe(false);
    expect(client.consoleMessages.some((m) => m.text.includes('❌ 瀏覽器不支援 WebSocket'))).toBe(true);
  });

  it('uses translations for statuses, and the built-in text for a key the language lacks', () => {
    setup();
    client.window.i18nManager = {
      getCurrentLanguage: () => 'en',
      t: (key, params) => {
        const texts = { 'connectionMonitor.reconnecting': 'Retry #{attempt}' };
        let text = texts[key] ?? (typeof params === 'string' ? params : key);
        if (params && typeof params === 'object') for (const [k, v] of Object.entries(params)) text = text.replace(`{${k}}`, v);
        return text;
      },
    };
    connectAndOpen().serverClose(1006);
    expect(statuses.slice(1)).toEqual([
      ['connected', '已連接'],
      ['disconnected', '已斷開'],
      ['reconnecting', 'Retry #1'],
    ]);
    client.clock.tick(1000);
    last().open();
    last().serverClose(4005);
    expect(statuses.at(-1)).toEqual(['error', '會話已失效，請關閉此視窗']);
  });
});

describe('after the last reconnection attempt', () => {
  const WAITING = ['disconnected', '後端服務沒有回應，正在等待...'];
  const GONE = '後端服務已停止，視窗將於 10 秒後關閉';

  // One attempt allowed, and it fails: the watch starts with its first probe.
  async function exhaustAttempts(answer = HEALTH.refused) {
    setup({ options: { maxReconnectAttempts: 1 } });
    health = answer;
    connectAndOpen().serverClose(1006);
    client.clock.tick(1000);
    last().serverClose(1006);
    await client.clock.tickAsync(0);
  }

  it.each([
    { title: 'connection refused', answer: HEALTH.refused, silentAt: 0, warnAt: 30000, probesBefore: 6 },
    { title: 'HTTP 500', answer: HEALTH.error500, silentAt: 0, warnAt: 30000, probesBefore: 6 },
    // Each hanging probe is cut after 5 s, and the next one waits 5 s more.
    { title: 'a probe that hangs', answer: HEALTH.hangs, silentAt: 5000, warnAt: 35000, probesBefore: 4 },
  ])('$title: asks /health, warns after 30 s of silence and closes the window 10 s later', async ({ answer, silentAt, warnAt, probesBefore }) => {
    await exhaustAttempts(answer);
    expect(probes).toEqual(['http://127.0.0.1:8765/health']);
    await client.clock.tickAsync(silentAt);
    expect(statuses.at(-1)).toEqual(WAITING);

    await client.clock.tickAsync(warnAt - silentAt - 1);
    expect(probes).toHaveLength(probesBefore);
    expect(statuses.at(-1)).toEqual(WAITING);
    await client.clock.tickAsync(1);
    expect(statuses.at(-1)).toEqual(['error', GONE]);
    expect(notices()).toContainEqual(['message message-warning', GONE]);

    await client.clock.tickAsync(9999);
    expect(windowClose).not.toHaveBeenCalled();
    expect(notices()).toContainEqual(['message message-warning', GONE]);  // up until the window goes
    await client.clock.tickAsync(1);
    expect(windowClose).toHaveBeenCalledTimes(1);
    expect(sockets).toHaveLength(2);  // no socket is tried while the backend is silent
  });

  it('connects again with a fresh count as soon as /health answers', async () => {
    await exhaustAttempts();
    await client.clock.tickAsync(5000);
    health = HEALTH.ok;
    await client.clock.tickAsync(4999);
    expect(sockets).toHaveLength(2);
    await client.clock.tickAsync(1);
    expect(probes).toHaveLength(3);
    expect(sockets).toHaveLength(3);
    expect(manager.reconnectAttempts).toBe(0);
    last().open();
    expect(statuses.at(-1)).toEqual(['connected', '已連接']);

    await client.clock.tickAsync(120000);
    expect(probes).toHaveLength(3);
    expect(windowClose).not.toHaveBeenCalled();

    // Lost again later: the same rule, with its own 30 s.
    health = HEALTH.refused;
    last().serverClose(1006);
    await client.clock.tickAsync(1000);
    last().serverClose(1006);
    await client.clock.tickAsync(29999);
    expect(windowClose).not.toHaveBeenCalled();
    expect(statuses.at(-1)).toEqual(WAITING);
  });

  it('a backend that answers during the notice keeps the window, and one that answers after a refused close still connects', async () => {
    await exhaustAttempts();
    await client.clock.tickAsync(30000);
    expect(statuses.at(-1)).toEqual(['error', GONE]);
    health = HEALTH.ok;
    await client.clock.tickAsync(5000);
    expect(sockets).toHaveLength(3);
    await client.clock.tickAsync(60000);
    expect(windowClose).not.toHaveBeenCalled();

    // A browser tab may refuse window.close(): the page keeps asking.
    last().serverClose(1006);
    await client.clock.tickAsync(1000);
    health = HEALTH.refused;
    last().serverClose(1006);
    await client.clock.tickAsync(40000);
    expect(windowClose).toHaveBeenCalledTimes(1);
    health = HEALTH.ok;
    await client.clock.tickAsync(5000);
    expect(sockets).toHaveLength(5);
  });

  it('a backend that answers but refuses the socket gets no new attempt, and closes the window once it falls silent', async () => {
    await exhaustAttempts(HEALTH.ok);
    await client.clock.tickAsync(60000);
    expect(probes).toHaveLength(13);
    expect(sockets).toHaveLength(2);
    expect(statuses.at(-1)).toEqual(['disconnected', '已斷開']);

    health = HEALTH.refused;
    await client.clock.tickAsync(5000);  // the first silent answer
    await client.clock.tickAsync(29999);
    expect(statuses.at(-1)).toEqual(WAITING);
    await client.clock.tickAsync(1);
    expect(statuses.at(-1)).toEqual(['error', GONE]);
    await client.clock.tickAsync(10000);
    expect(windowClose).toHaveBeenCalledTimes(1);
    expect(sockets).toHaveLength(2);
  });

  it('stops when the page unloads', async () => {
    await exhaustAttempts();
    manager.close();
    await client.clock.tickAsync(120000);
    expect(probes).toHaveLength(1);
    expect(windowClose).not.toHaveBeenCalled();
  });
});

describe('a backend that restarted with a new key', () => {
  const RESTARTED = '回饋服務已重新啟動，請重新載入頁面以重新連線';
  const KEYED = {
    refused: () => Promise.resolve({ ok: false, status: 401 }),
    admitted: () => Promise.resolve({ ok: true, status: 200 }),
  };
  // The live socket is lost, then its first reconnection is refused before it opens.
  async function refusedAfterRestart() {
    connectAndOpen().serverClose(1001);
    await client.clock.tickAsync(1000);
    last().serverClose(1006);
    await client.clock.tickAsync(0);
  }
  function withShell(answer) {
    client.window.__BRENVAR__ = { core: { invoke: vi.fn(answer) } };
    return client.window.__BRENVAR__.core.invoke;
  }

  it('loads the address the shell reads again, and tries no more sockets', async () => {
    setup();
    keyed = KEYED.refused;
    const invoke = withShell(() => Promise.resolve('http://127.0.0.1:8765/k/newkey'));
    await refusedAfterRestart();
    expect(accessChecks).toEqual(['http://127.0.0.1:8765/api/log-level']);
    expect(invoke).toHaveBeenCalledWith('get_backend_url');
    expect(navigations).toEqual(['http://127.0.0.1:8765/k/newkey']);
    await client.clock.tickAsync(120000);
    expect(sockets).toHaveLength(2);
    expect(windowClose).not.toHaveBeenCalled();
  });

  it.each([
    { title: 'no shell', shell: null },
    { title: 'a shell that fails', shell: () => Promise.reject(new Error('refused')) },
  ])('with $title, says the service restarted and asks for a reload', async ({ shell }) => {
    setup();
    keyed = KEYED.refused;
    if (shell) withShell(shell);
    await refusedAfterRestart();
    expect(navigations).toEqual([]);
    expect(statuses.at(-1)).toEqual(['error', RESTARTED]);
    expect(notices()).toContainEqual(['message message-warning', RESTARTED]);
    await client.clock.tickAsync(120000);
    expect(sockets).toHaveLength(2);
  });

  it.each([
    { title: 'a backend that takes the key', answer: KEYED.admitted },
    { title: 'a backend that does not answer', answer: HEALTH.refused },
  ])('$title: reconnects as before', async ({ answer }) => {
    setup();
    keyed = answer;
    withShell(() => Promise.resolve('http://127.0.0.1:8765/k/other'));
    await refusedAfterRestart();
    expect(navigations).toEqual([]);
    await client.clock.tickAsync(3000);
    expect(sockets).toHaveLength(3);
  });

  // A socket that had opened closed for another reason: the key was fine.
  it('asks nothing when the lost socket had opened', async () => {
    setup();
    connectAndOpen().serverClose(1006);
    await client.clock.tickAsync(0);
    expect(accessChecks).toEqual([]);
  });
});

describe('session timeout', () => {
  const display = () => client.document.getElementById('sessionTimeoutDisplay');
  const timer = () => client.document.getElementById('sessionTimeoutTimer').textContent;

  it('counts down, warns under a minute, tells the backend and closes the window 3 s after expiry', () => {
    setup();
    const socket = connectAndOpen();
    manager.updateSessionTimeoutSettings({ enabled: true, seconds: 300 });
    expect(display().style.display).toBe('');
    expect(timer()).toBe('05:00');
    client.clock.tick(240000);
    expect(timer()).toBe('01:00');
    expect(display().classList.contains('countdown-warning')).toBe(false);
    client.clock.tick(1000);
    expect(timer()).toBe('00:59');
    expect(display().classList.contains('countdown-warning')).toBe(true);
    client.clock.tick(59000);
    expect(timer()).toBe('00:00');
    expect(socket.sent.at(-1)).toEqual({ type: 'user_timeout', timestamp: Date.UTC(2026, 0, 1) + 300000 });
    expect(notices()).toEqual([['message message-warning', '會話已超時，程序即將關閉']]);
    client.clock.tick(2999);
    expect(windowClose).not.toHaveBeenCalled();
    client.clock.tick(1);
    expect(windowClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    [3600, '60:00'],
    [86400, '1440:00'],
  ])('shows %s seconds as %s', (seconds, text) => {
    setup();
    manager.updateSessionTimeoutSettings({ enabled: true, seconds });
    expect(timer()).toBe(text);
  });

  it('hides the box when the backend disables the timeout mid-countdown', () => {
    setup();
    const socket = connectAndOpen();
    manager.updateSessionTimeoutSettings({ enabled: true, seconds: 90 });
    client.clock.tick(40000);
    expect(display().classList.contains('countdown-warning')).toBe(true);
    socket.receive({ type: 'update_timeout_settings', settings: { enabled: false, seconds: 90 } });
    expect(display().style.display).toBe('none');
    expect(display().classList.contains('countdown-warning')).toBe(false);
    client.clock.tick(600000);
    expect(windowClose).not.toHaveBeenCalled();
  });

  it('restarts from the full length on activity, and does not send user_timeout when disconnected', () => {
    setup();
    manager.updateSessionTimeoutSettings({ enabled: true, seconds: 300 });
    client.clock.tick(200000);
    manager.resetSessionTimeout();
    expect(timer()).toBe('05:00');
    client.clock.tick(300000);
    expect(sockets).toHaveLength(0);
    client.clock.tick(3000);
    expect(windowClose).toHaveBeenCalledTimes(1);
  });

  it('does not start on enabled settings without usable seconds', () => {
    setup();
    manager.updateSessionTimeoutSettings({ enabled: true });
    expect(display().style.display).toBe('none');
    client.clock.tick(7200000);
    expect(windowClose).not.toHaveBeenCalled();
  });
});
