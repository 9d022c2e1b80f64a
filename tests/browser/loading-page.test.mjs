// The loading page in Chromium with a stubbed shell bridge and a frozen page
// clock. Every backend address is answered by page.route, so the probe and the
// redirect never reach a real port. The page reports each status-line change
// and each navigation it starts, stamped with the page clock, so one timeline
// per case shows both the order of the steps and their delays.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
const loadingPage = readFileSync(join(root, 'web/static/index.html'), 'utf8');

const PAGE_URL = 'http://localhost:4173/index.html';
const DEFAULT_URL = 'http://127.0.0.1:8765';
const OTHER_URL = 'http://127.0.0.1:9123';

const CHECKING = '正在檢查後端服務...';
const READY = '後端服務已就緒，正在載入界面...';
const RETRYING = '正在重試連接...';
const FORCED = '強制重定向到後端服務...';
const BROWSER_REDIRECT = '正在重定向到 Web 界面...';

// Runs in every document before its own scripts: installs the bridge the case
// asks for and reports status changes and navigations to the test.
function instrumentPage({ bridge }) {
  const start = Date.now();
  const report = (event) => window.reportEvent({ ...event, at: Date.now() - start });

  if (bridge.kind !== 'none') {
    const invoke = (command) => {
      report({ kind: 'invoke', command });
      if (bridge.kind === 'rejects') return Promise.reject(new Error('bridge unavailable'));
      if (bridge.kind === 'never-answers') return new Promise(() => {});
      // 'answers-in-turn': the address changes as a backend moves; the last one stays.
      if (bridge.kind === 'answers-in-turn') return Promise.resolve(bridge.answers.shift() ?? bridge.last);
      return Promise.resolve(bridge.answer);
    };
    window.__BRENVAR__ = bridge.kind === 'no-invoke' ? {} : { core: { invoke } };
  }

  // A mutation observer reports after the code that changed the text, which
  // may already have started a navigation; so a navigation first reports any
  // status change that the observer has not delivered yet.
  let lastStatus;
  const reportStatusChange = () => {
    const status = document.getElementById('status');
    if (status && status.textContent !== lastStatus) {
      if (lastStatus !== undefined) report({ kind: 'status', text: status.textContent });
      lastStatus = status.textContent;
    }
  };
  new MutationObserver(reportStatusChange).observe(document, { subtree: true, childList: true, characterData: true });
  window.navigation.addEventListener('navigate', (event) => {
    reportStatusChange();
    report({ kind: 'navigate', url: event.destination.url });
  });
}

/**
 * Opens the loading page with the given bridge and /health behaviour
 * ('ok' | 500 | 'network-error' | 'hang'). Returns the page, the events it
 * reported, the probe URLs seen, every URL requested, and waitFor(predicate) over the events.
 */
async function openLoadingPage(ui, { bridge, health, pageHeaders = {}, body = loadingPage, query = '', locale, storedLanguage }) {
  const page = await ui.openPage({ context: locale ? { locale } : undefined });
  const backend = { health };
  const events = [];
  const probes = [];
  const requested = [];
  const waiters = [];
  page.on('request', (request) => requested.push(request.url()));
  const record = (event) => {
    events.push(event);
    for (const waiter of [...waiters]) {
      if (waiter.predicate(event)) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve(event);
      }
    }
  };
  await page.exposeFunction('reportEvent', record);
  const waitFor = (predicate) => {
    const seen = events.find(predicate);
    return seen ? Promise.resolve(seen) : new Promise((resolve) => waiters.push({ predicate, resolve }));
  };

  await page.route(PAGE_URL + query, (route) => route.fulfill({ contentType: 'text/html; charset=utf-8', headers: pageHeaders, body }));
  await page.route(/^http:\/\/127\.0\.0\.1:\d+\//, (route) => {
    const url = route.request().url();
    if (!url.endsWith('/health')) {
      return route.fulfill({ contentType: 'text/html', body: '<!DOCTYPE html><title>backend</title><p>backend page</p>' });
    }
    probes.push(url);
    record({ kind: 'probe', url });
    const cors = { 'Access-Control-Allow-Origin': '*' };
    const { health } = backend;
    if (health === 'ok') return route.fulfill({ status: 200, headers: cors, contentType: 'application/json', body: '{"status":"ok"}' });
    if (health === 500) return route.fulfill({ status: 500, headers: cors, body: 'down' });
    if (health === 'network-error') return route.abort('connectionrefused');
    return undefined; // 'hang': never answered
  });

  await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
  await page.clock.pauseAt(new Date('2026-01-01T00:00:01Z'));
  await page.addInitScript(instrumentPage, { bridge });
  if (storedLanguage) await page.addInitScript((language) => localStorage.setItem('language', language), storedLanguage);
  await page.goto(PAGE_URL + query);
  // The backend may change its answer while the page runs.
  const setHealth = (value) => { backend.health = value; };
  return { page, events, probes, requested, waitFor, setHealth };
}

const navigated = (event) => event.kind === 'navigate';
const statusIs = (text) => (event) => event.kind === 'status' && event.text === text;

// Advances the page clock step by step; after each step waits for the event
// that the network (not the clock) delivers before time moves on.
async function drive({ page, waitFor }, steps) {
  for (const [ms, predicate] of steps) {
    await page.clock.runFor(ms);
    await waitFor(predicate);
  }
}

function timeline(events) {
  return events
    .filter((event) => event.kind === 'status' || event.kind === 'navigate')
    .map((event) => (event.kind === 'status' ? [event.at, event.text] : [event.at, 'navigate', event.url]));
}

describe('loading page', () => {
  const ui = useBrowser();
  const open = (options) => openLoadingPage(ui, options);

  describe('finds the address, probes it and hands over when the backend is ready', () => {
    const cases = [
      { title: 'address from the shell on another loopback port',
        bridge: { kind: 'answers', answer: OTHER_URL }, probe: `${OTHER_URL}/health`, target: OTHER_URL,
        console: { type: 'log', text: `從桌面應用取得後端 URL: ${OTHER_URL}` } },
      { title: 'empty answer falls back to the default address',
        bridge: { kind: 'answers', answer: '' }, probe: `${DEFAULT_URL}/health`, target: DEFAULT_URL },
      { title: 'failing bridge call falls back to the default address with a warning',
        bridge: { kind: 'rejects' }, probe: `${DEFAULT_URL}/health`, target: DEFAULT_URL,
        console: { type: 'warning', text: '調用桌面應用失敗，使用預設後端 URL:' } },
      { title: 'bridge without a command call uses the default address',
        bridge: { kind: 'no-invoke' }, probe: `${DEFAULT_URL}/health`, target: DEFAULT_URL },
      { title: 'an address ending in a slash is probed with a double slash',
        bridge: { kind: 'answers', answer: `${OTHER_URL}/` }, probe: `${OTHER_URL}//health`, target: `${OTHER_URL}/` },
    ];

    it.each(cases)('$title', async ({ bridge, probe, target, console: expectedConsole }) => {
      const loaded = await open({ bridge, health: 'ok' });
      await drive(loaded, [[500, statusIs(READY)], [500, navigated]]);

      expect(loaded.probes).toEqual([probe]);
      expect(timeline(loaded.events)).toEqual([
        [500, CHECKING],
        [500, READY],
        [1000, 'navigate', new URL(target).href],
      ]);
      expect(loaded.events.filter((event) => event.kind === 'invoke').map((event) => event.command))
        .toEqual(bridge.kind === 'no-invoke' ? [] : ['get_backend_url']);
      const messages = loaded.page.consoleMessages;
      expect(messages).toContainEqual({ type: 'log', text: expect.stringContaining(`使用後端 URL: ${target}`) });
      if (expectedConsole) {
        expect(messages).toContainEqual({ type: expectedConsole.type, text: expect.stringContaining(expectedConsole.text) });
      }
      await loaded.page.waitForURL(new URL(target).href);
      expect(loaded.page.errors).toEqual([]);
    });
  });

  describe('a failed probe still hands over, after the retry delay', () => {
    const cases = [
      { title: 'backend answers HTTP 500', health: 500, logged: '後端回應錯誤: 500' },
      { title: 'backend not reachable', health: 'network-error', logged: 'TypeError' },
    ];

    it.each(cases)('$title', async ({ health, logged }) => {
      ui.allowConsoleErrors(new RegExp(`^❌ 檢查後端服務失敗:.*${logged}`));
      const loaded = await open({ bridge: { kind: 'answers', answer: OTHER_URL }, health });
      await drive(loaded, [[500, statusIs(RETRYING)], [2000, navigated]]);

      expect(timeline(loaded.events)).toEqual([
        [500, CHECKING],
        [500, RETRYING],
        [2500, 'navigate', new URL(OTHER_URL).href],
      ]);
      expect(loaded.page.consoleMessages).toContainEqual({
        type: 'error', text: expect.stringMatching(new RegExp(`檢查後端服務失敗:.*${logged}`)),
      });
      expect(loaded.page.errors).toEqual([]);
    });
  });

  it('a probe that hangs is overtaken by the forced redirect 5000 ms after the address was found', async () => {
    const loaded = await open({ bridge: { kind: 'answers', answer: OTHER_URL }, health: 'hang' });
    await drive(loaded, [[500, (event) => event.kind === 'probe'], [4500, navigated]]);

    expect(timeline(loaded.events)).toEqual([
      [500, CHECKING],
      [5000, FORCED],
      [5000, 'navigate', new URL(OTHER_URL).href],
    ]);
    await loaded.page.waitForURL(new URL(OTHER_URL).href);
    expect(loaded.page.errors).toEqual([]);
  });

  it('a shell that never answers is given up after 5000 ms, then the default address is probed', async () => {
    const loaded = await open({ bridge: { kind: 'never-answers' }, health: 'ok' });
    await drive(loaded, [[5000, (event) => event.kind === 'invoke'], [500, statusIs(READY)], [500, navigated]]);

    expect(timeline(loaded.events)).toEqual([
      [5500, CHECKING],
      [5500, READY],
      [6000, 'navigate', new URL(DEFAULT_URL).href],
    ]);
    expect(loaded.probes).toEqual([`${DEFAULT_URL}/health`]);
    expect(loaded.page.consoleMessages).toContainEqual({ type: 'warning', text: expect.stringContaining('調用桌面應用失敗') });
    expect(loaded.page.errors).toEqual([]);
  });

  it('shows its start-up screen under the policy the shell serves it with, loading nothing else', async () => {
    // The shell allows the inline script by its hash and the style block by a
    // per-response nonce; either makes 'unsafe-inline' void, so an inline
    // handler or style attribute added to the page would be blocked here.
    const scripts = [...loadingPage.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((match) => match[1]);
    expect(scripts).toHaveLength(1);
    const hash = createHash('sha256').update(scripts[0], 'utf8').digest('base64');
    const nonce = 'dGVzdC1ub25jZQ';
    const policy = "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' "
      + `'sha256-${hash}'; style-src 'self' 'unsafe-inline' 'nonce-${nonce}'; img-src 'self' data: blob:; `
      + "connect-src 'self' ws: wss: http: https:; font-src 'self' data:;";
    const loaded = await open({
      bridge: { kind: 'answers', answer: OTHER_URL }, health: 'ok',
      pageHeaders: { 'Content-Security-Policy': policy },
      body: loadingPage.replace('__BRENVAR_STYLE_NONCE__', nonce),
    });

    const look = await loaded.page.evaluate(() => {
      const style = (selector) => getComputedStyle(document.querySelector(selector));
      return {
        lang: document.documentElement.lang,
        title: document.title,
        elements: [...document.querySelector('.loading-container').children]
          .map((element) => [element.className, element.id, element.textContent]),
        background: style('body').backgroundImage,
        spinner: style('.spinner').animationName,
        errorShown: style('#error').display !== 'none',
      };
    });
    expect(look).toEqual({
      lang: 'zh-TW',
      title: 'MCP Brenvar - 桌面版',
      elements: [
        ['logo', '', '🖥️ MCP Brenvar'],
        ['subtitle', '', '桌面版正在啟動...'],
        ['spinner', '', ''],
        ['status', 'status', '正在連接到後端服務...'],
        ['error', 'error', ''],
      ],
      background: 'linear-gradient(135deg, rgb(102, 126, 234) 0%, rgb(118, 75, 162) 100%)',
      spinner: 'spin, fadeIn',
      errorShown: false,
    });

    await drive(loaded, [[500, statusIs(READY)], [500, navigated]]);
    await loaded.page.waitForURL(`${OTHER_URL}/`);
    expect(loaded.requested).toEqual([PAGE_URL, `${OTHER_URL}/health`, `${OTHER_URL}/`]);
    expect(loaded.page.consoleMessages.filter((message) => /Content Security Policy/.test(message.text))).toEqual([]);
    expect(loaded.page.errors).toEqual([]);
  });

  describe('opened by the shell after the window could not load the backend', () => {
    const WAITING = '?backend=unreachable';
    const TEXTS = {
      'zh-TW': {
        subtitle: '無法連接到後端服務', checking: '正在檢查後端服務...', retrying: '後端服務尚未回應，3 秒後再次檢查...',
        ready: '後端服務已就緒，正在載入界面...', explanation: `後端服務 ${OTHER_URL} 沒有回應。`,
        agentHint: '當 AI 代理請求你的回饋時，此視窗會自動連接。',
      },
      'zh-CN': {
        subtitle: '无法连接到后端服务', checking: '正在检查后端服务...', retrying: '后端服务尚未响应，3 秒后再次检查...',
        ready: '后端服务已就绪，正在加载界面...', explanation: `后端服务 ${OTHER_URL} 没有响应。`,
        agentHint: '当 AI 代理请求你的反馈时，此窗口会自动连接。',
      },
      en: {
        subtitle: 'Cannot reach the backend service', checking: 'Checking the backend service...',
        retrying: 'The backend service has not answered yet; checking again in 3 s...',
        ready: 'The backend service is ready; loading the interface...', explanation: `The backend service at ${OTHER_URL} does not answer.`,
        agentHint: 'This window connects by itself when an agent asks for your feedback.',
      },
    };
    const statusAt = (text, at) => (event) => event.kind === 'status' && event.text === text && event.at === at;

    it.each([
      { title: 'English browser', locale: 'en-US', language: 'en' },
      { title: 'Simplified Chinese browser', locale: 'zh-CN', language: 'zh-CN' },
      { title: 'Traditional Chinese browser', locale: 'zh-TW', language: 'zh-TW' },
      { title: 'a language the client lacks falls back to Traditional Chinese', locale: 'fr-FR', language: 'zh-TW' },
      { title: 'the stored choice wins over the browser', locale: 'zh-TW', storedLanguage: 'en', language: 'en' },
    ])('$title: says why it waits, probes until /health answers, then hands over', async ({ locale, storedLanguage, language }) => {
      const texts = TEXTS[language];
      const loaded = await open({
        bridge: { kind: 'answers', answer: OTHER_URL }, health: 'network-error', query: WAITING, locale, storedLanguage,
      });
      await drive(loaded, [[0, statusAt(texts.retrying, 0)], [3000, statusAt(texts.retrying, 3000)]]);

      const look = await loaded.page.evaluate(() => ({
        lang: document.documentElement.lang,
        subtitle: document.querySelector('.subtitle').textContent,
        explanation: document.getElementById('error').textContent,
        explanationShown: getComputedStyle(document.getElementById('error')).display !== 'none',
        agentHint: [...document.querySelectorAll('#error .agent-hint')].map((line) => line.textContent),
      }));
      expect(look).toEqual({
        lang: language, subtitle: texts.subtitle, explanation: expect.stringContaining(texts.explanation), explanationShown: true,
        agentHint: [texts.agentHint],
      });

      // No blind hand-over and no forced one: it waits for the backend.
      await loaded.page.clock.runFor(2000);
      loaded.setHealth('ok');
      await drive(loaded, [[1000, statusAt(texts.ready, 6000)], [500, navigated]]);
      expect(timeline(loaded.events)).toEqual([
        [0, texts.checking],
        [0, texts.retrying],
        [3000, texts.checking],
        [3000, texts.retrying],
        [6000, texts.checking],
        [6000, texts.ready],
        [6500, 'navigate', new URL(OTHER_URL).href],
      ]);
      expect(loaded.probes).toEqual(Array(3).fill(`${OTHER_URL}/health`));
      await loaded.page.waitForURL(new URL(OTHER_URL).href);
      expect(loaded.page.errors).toEqual([]);
    });

    it('follows the address the shell hands out when the backend starts on another port', async () => {
      const texts = TEXTS.en;
      const moved = 'http://127.0.0.1:40123';
      const loaded = await open({
        bridge: { kind: 'answers-in-turn', answers: [OTHER_URL], last: moved },
        health: 'network-error', query: WAITING, locale: 'en-US',
      });
      await drive(loaded, [[0, statusAt(texts.retrying, 0)]]);
      loaded.setHealth('ok');
      await drive(loaded, [[3000, statusAt(texts.ready, 3000)]]);
      expect(await loaded.page.evaluate(() => document.getElementById('error').textContent))
        .toContain(`The backend service at ${moved} does not answer.`);
      // The explanation was written anew for the new address, its hint once.
      expect(await loaded.page.evaluate(() => document.querySelectorAll('#error .agent-hint').length)).toBe(1);
      await drive(loaded, [[500, navigated]]);
      expect(loaded.probes).toEqual([`${OTHER_URL}/health`, `${moved}/health`]);
      await loaded.page.waitForURL(`${moved}/`);
      expect(loaded.page.errors).toEqual([]);
    });

    it.each([
      { title: 'HTTP 500', health: 500, answeredAt: 0 },
      { title: 'a probe that hangs, cut after 5000 ms', health: 'hang', answeredAt: 5000 },
    ])('$title counts as no answer', async ({ health, answeredAt }) => {
      const texts = TEXTS['zh-TW'];
      const loaded = await open({ bridge: { kind: 'answers', answer: OTHER_URL }, health, query: WAITING, locale: 'zh-TW' });
      await drive(loaded, [
        [answeredAt, statusAt(texts.retrying, answeredAt)],
        [3000, (event) => event.kind === 'probe' && loaded.probes.length === 2],
      ]);
      expect(timeline(loaded.events)).toEqual([
        [0, texts.checking],
        [answeredAt, texts.retrying],
        [answeredAt + 3000, texts.checking],
      ]);
      expect(loaded.page.errors).toEqual([]);
    });
  });

  it('opened without the shell, redirects to the default address after 500 ms without a probe', async () => {
    const loaded = await open({ bridge: { kind: 'none' }, health: 'ok' });
    await drive(loaded, [[500, navigated]]);

    expect(timeline(loaded.events)).toEqual([
      [0, BROWSER_REDIRECT],
      [500, 'navigate', new URL(DEFAULT_URL).href],
    ]);
    expect(loaded.probes).toEqual([]);
    await loaded.page.waitForURL(new URL(DEFAULT_URL).href);
    expect(loaded.page.errors).toEqual([]);
  });
});
