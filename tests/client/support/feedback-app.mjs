// A controller on the real main page with small fakes around it: a WebSocket
// manager that records what is sent, a fetch that answers from fixtures, and
// the zh-TW translation document (or no localisation manager at all).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { vi } from 'vitest';
import { loadClient, projectRoot } from './load-client.mjs';

export function translationDocument(lang = 'zh-TW') {
  return JSON.parse(readFileSync(join(projectRoot, 'web/locales', `${lang}.json`), 'utf8'));
}

export function fakeWebSocketManager() {
  return {
    open: true,
    ready: true,
    sent: [],
    get isConnected() { return this.open; },
    isReady() { return this.open && this.ready; },
    send(message) {
      if (!this.open) return false;
      this.sent.push(message);
      return true;
    },
    stopSessionTimeout: vi.fn(),
    updateSessionTimeoutSettings: vi.fn(),
    resetSessionTimeout: vi.fn(),
    close: vi.fn(),
  };
}

/** Answers fetch from `routes` ({ '/api/x': body | Response-like | Error }) and records the calls. */
export function fakeFetch(window, routes = {}) {
  const calls = [];
  window.fetch = (url, init = {}) => {
    // The global logger asks for its level when jsdom finishes loading the
    // document, on jsdom's own schedule; its tests are in logger.test.mjs.
    const loggerLevel = url.startsWith('/api/log-level') && !init.method;
    if (!loggerLevel) calls.push({ url, method: init.method ?? 'GET' });
    const route = routes[url];
    if (route instanceof Error) return Promise.reject(route);
    if (route && typeof route === 'object' && 'status' in route) {
      return Promise.resolve({ ok: route.status >= 200 && route.status < 300, status: route.status, json: async () => route.json });
    }
    if (route === undefined) return Promise.resolve({ ok: false, status: 404, json: async () => ({}) });
    return Promise.resolve({ ok: true, status: 200, json: async () => route });
  };
  return calls;
}

/**
 * options.i18n   'zh-TW' (default) installs that document; false removes the manager
 * options.routes fetch fixtures
 */
export function startApp(options = {}) {
  const client = loadClient({ beforeScripts: options.beforeScripts });
  const { window } = client;
  const fetchCalls = fakeFetch(window, options.routes);
  if (options.i18n === false) {
    delete window.i18nManager;
  } else {
    const lang = options.i18n ?? 'zh-TW';
    window.i18nManager.translations = { [lang]: translationDocument(lang) };
    window.i18nManager.currentLanguage = lang;
  }
  const { Lumeno } = window;
  const app = new Lumeno.FeedbackApp('page-session');
  app.uiManager = new Lumeno.UIManager({});
  app.webSocketManager = fakeWebSocketManager();
  app.setupEventListeners();
  return { ...client, app, Lumeno, fetchCalls, ws: app.webSocketManager };
}

/** Transient notices shown so far, as { type, text }. */
export function notices(document) {
  return [...document.querySelectorAll('body > .message')].map((el) => ({
    type: el.className.replace('message message-', ''),
    text: el.textContent,
  }));
}

/** Lets pending promise callbacks run (fake timers do not drive them). */
export async function flush(clock) {
  for (let i = 0; i < 5; i++) await clock.tickAsync(0);
}
