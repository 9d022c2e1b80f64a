import { afterEach, describe, expect, it } from 'vitest';
import { loadClient, mainPageInlineScripts } from './support/load-client.mjs';

const DOCUMENT = {
  'zh-TW': {
    app: { title: 'MCP Brenvar 中文' },
    buttons: { submit: '提交' },
    greeting: { hello: '你好 {name}，{name}！' },
    dynamic: { terminalWelcome: '歡迎 {sessionId} {sessionId}' },
    connectionMonitor: { connected: '已連線' },
  },
  en: {
    app: { title: 'MCP Brenvar' },
    buttons: { submit: 'Submit' },
    greeting: { hello: 'Hello {name}, {name}!' },
    dynamic: { terminalWelcome: 'Welcome {sessionId} {sessionId}' },
    connectionMonitor: { connected: 'Connected' },
    empty: { text: '' },
  },
  'zh-CN': {},
};

let client;
afterEach(() => client?.close());

// Loads the localisation script with a stored language, a browser language and a
// translation answer (a document, an Error to reject with, or text that is not JSON).
function load({ stored, browser = 'zh-TW', answer = DOCUMENT } = {}) {
  const requests = [];
  client = loadClient({
    scripts: ['js/modules/utils.js', 'js/modules/utils/status-utils.js', 'js/i18n.js'],
    beforeScripts(window) {
      Object.defineProperty(window.navigator, 'language', { value: browser, configurable: true });
      if (stored !== undefined) window.localStorage.setItem('language', stored);
      window.fetch = async (url) => {
        requests.push(url);
        if (answer instanceof Error) throw answer;
        return {
          status: 500,
          ok: false,
          json: async () => (typeof answer === 'string' ? JSON.parse(answer) : structuredClone(answer)),
        };
      };
    },
  });
  return { i18n: client.window.i18nManager, requests };
}

describe('initial language', () => {
  it.each([
    { stored: 'en', browser: 'zh-CN', expected: 'en' },
    { stored: 'ja', browser: 'zh-CN', expected: 'zh-CN' },
    { stored: undefined, browser: 'zh-TW', expected: 'zh-TW' },
    { stored: undefined, browser: 'zh-Hant-HK', expected: 'zh-TW' },
    { stored: undefined, browser: 'zh-HK', expected: 'zh-CN' },
    { stored: undefined, browser: 'zh-Hans-SG', expected: 'zh-CN' },
    { stored: undefined, browser: 'en-GB', expected: 'en' },
    { stored: undefined, browser: 'fr-FR', expected: 'zh-TW' },
    { stored: undefined, browser: '', expected: 'zh-TW' },
  ])('stored $stored with browser "$browser" gives $expected', ({ stored, browser, expected }) => {
    const { i18n, requests } = load({ stored, browser });
    expect(i18n.getCurrentLanguage()).toBe(expected);
    // The main page asks for the settings before this script runs; it must
    // ask in the language this script starts in.
    client.window.eval(mainPageInlineScripts().find((script) => script.includes('pendingSettings')));
    expect(requests).toEqual(['/api/translations', `/api/load-settings?lang=${expected}`]);
  });

  it('never writes the stored preference', async () => {
    const { i18n } = load({ browser: 'en-US' });
    await i18n.init();
    i18n.setLanguage('zh-TW');
    expect(client.window.localStorage.getItem('language')).toBeNull();
  });
});

// The page is written in zh-TW; started in another language it is kept from
// being laid out until its texts are in that language.
describe('first drawing', () => {
  const headScript = () => mainPageInlineScripts().find((script) => script.includes('pendingSettings'));
  const held = () => client.document.documentElement.classList.contains('localising');

  it.each([
    ['English, translated', { browser: 'en-US' }, true, 'en'],
    ['English, the translations failing', { browser: 'en-US', answer: new Error('offline') }, true, 'zh-TW'],
    ['a stored English choice on a zh-TW browser', { stored: 'en', browser: 'zh-TW' }, true, 'en'],
    ['its own language', { browser: 'zh-TW' }, false, 'zh-TW'],
  ])('%s: held back until the texts are in place, then drawn in the language it says', async (_title, options, holds, lang) => {
    const { i18n } = load(options);
    client.window.eval(headScript());
    expect(held()).toBe(holds);
    const heldWhileTranslating = [];
    const apply = i18n.applyTranslations;
    i18n.applyTranslations = function () {
      heldWhileTranslating.push(held());
      return apply.call(this);
    };
    await i18n.init();
    expect(heldWhileTranslating).toEqual([holds]);
    expect(held()).toBe(false);
    expect(client.document.documentElement.getAttribute('lang')).toBe(lang);
    if (!(options.answer instanceof Error) && holds) {
      expect(client.document.querySelector('[data-i18n="app.title"]').textContent).toBe('MCP Brenvar');
    }
  });

  it('is drawn after three seconds when the scripts never translate it', () => {
    load({ browser: 'en-US' });
    client.window.eval(headScript());
    client.clock.tick(2999);
    expect(held()).toBe(true);
    client.clock.tick(1);
    expect(held()).toBe(false);
  });

  it('is drawn even when putting the texts in place fails', async () => {
    const { i18n } = load({ browser: 'en-US' });
    client.window.eval(headScript());
    i18n.applyTranslations = () => { throw new Error('broken view'); };
    await expect(i18n.init()).rejects.toThrow('broken view');
    expect(held()).toBe(false);
  });
});

describe('loading', () => {
  it('asks once, without a language parameter, whatever the status', async () => {
    const { i18n, requests } = load({ browser: 'en' });
    const [a, b] = [i18n.loadTranslations(), i18n.loadTranslations()];
    expect(a).toBe(b);
    await a;
    expect(requests).toEqual(['/api/translations']);
    expect(i18n.t('buttons.submit')).toBe('Submit');
    expect(i18n.getAvailableLanguages()).toEqual(['zh-TW', 'en', 'zh-CN']);
  });

  it('takes the request the page already sent, once, and asks itself after that', async () => {
    const { i18n, requests } = load({ browser: 'en' });
    const { window } = client;
    window.Lumeno.pendingTranslations = Promise.resolve({ ok: true, status: 200, json: async () => structuredClone(DOCUMENT) });
    await i18n.loadTranslations();
    expect(requests).toEqual([]);
    expect(i18n.t('buttons.submit')).toBe('Submit');
    expect(window.Lumeno.pendingTranslations).toBeNull();
    i18n.loadingPromise = null;
    await i18n.loadTranslations();
    expect(requests).toEqual(['/api/translations']);
  });

  it('falls back to the minimal set when the request the page sent fails', async () => {
    const { i18n, requests } = load({ browser: 'en' });
    const failed = Promise.reject(new Error('offline'));
    failed.catch(() => {});
    client.window.Lumeno.pendingTranslations = failed;
    await i18n.init();
    expect(requests).toEqual([]);
    expect(client.consoleMessages.some((m) => m.level === 'error' && m.text.includes('載入翻譯數據失敗:'))).toBe(true);
    expect(i18n.getAvailableLanguages()).toEqual(['zh-TW']);
  });

  it('switches to zh-TW when the current language is missing or empty in the document', async () => {
    const { i18n } = load({ browser: 'zh-CN' });
    await i18n.loadTranslations();
    expect(i18n.getCurrentLanguage()).toBe('zh-TW');
    expect(client.consoleMessages.some((m) => m.level === 'warn')).toBe(true);
  });

  it.each([
    ['a network error', new Error('offline')],
    ['a body that is not JSON', '<html>'],
    ['JSON that is not an object', 'null'],
  ])('falls back to the minimal set on %s, keeping the current language', async (_title, answer) => {
    const { i18n } = load({ browser: 'en', answer });
    await i18n.init();
    expect(client.consoleMessages.some((m) => m.level === 'error' && m.text.includes('載入翻譯數據失敗:'))).toBe(true);
    expect(i18n.getCurrentLanguage()).toBe('en');
    // nothing in English, so lookups show keys or fallbacks
    expect(i18n.t('app.title')).toBe('app.title');
    expect(i18n.t('app.title', 'Fallback')).toBe('Fallback');
    i18n.setLanguage('zh-TW');
    expect(i18n.t('app.title')).toBe('MCP Brenvar');
    expect(i18n.t('tabs.command')).toBe('⚡ 命令');
    expect(i18n.getAvailableLanguages()).toEqual(['zh-TW']);
  });
});

describe('lookup', () => {
  it.each([
    { title: 'nested key', key: 'buttons.submit', params: undefined, expected: 'Submit' },
    { title: 'missing key with a fallback', key: 'buttons.nope', params: 'Fallback', expected: 'Fallback' },
    { title: 'missing key without a fallback', key: 'buttons.nope', params: undefined, expected: 'buttons.nope' },
    { title: 'a group is not a text', key: 'buttons', params: 'F', expected: 'F' },
    { title: 'an empty text counts as missing', key: 'empty.text', params: 'F', expected: 'F' },
    { title: 'a fallback string leaves placeholders alone', key: 'greeting.hello', params: 'F', expected: 'Hello {name}, {name}!' },
    { title: 'every occurrence of a placeholder is filled', key: 'greeting.hello', params: { name: 'Ann' }, expected: 'Hello Ann, Ann!' },
    { title: 'a value with $ patterns is used literally', key: 'greeting.hello', params: { name: "$&$'" }, expected: "Hello $&$', $&$'!" },
    { title: 'a path through a text finds nothing', key: 'buttons.submit.deeper', params: undefined, expected: 'buttons.submit.deeper' },
    { title: 'inherited members are not texts', key: 'buttons.constructor', params: 'F', expected: 'F' },
  ])('$title', async ({ key, params, expected }) => {
    const { i18n } = load({ browser: 'en' });
    await i18n.loadTranslations();
    expect(i18n.t(key, params)).toBe(expected);
  });
});

describe('page translation', () => {
  const MARKUP = `
    <h1 data-i18n="app.title">built-in</h1>
    <p data-i18n="buttons.nope">keeps me</p>
    <input id="text" data-i18n-placeholder="buttons.submit">
    <button id="btn" data-i18n-title="buttons.submit" data-i18n-aria-label="app.title"></button>
    <select id="settingsLanguageSelect"><option value="zh-TW"></option><option value="en"></option></select>
    <span class="language-option active" data-lang="zh-TW"></span><span class="language-option" data-lang="en"></span>
    <div class="connection-indicator connected"><span class="status-text">x</span></div>
    <span class="status-badge completed">x</span>
    <pre id="commandOutput">old output</pre>`;

  async function ready() {
    const { i18n } = load({ browser: 'zh-TW' });
    client.document.body.innerHTML = MARKUP;
    await i18n.init();
    return i18n;
  }

  it('fills the four attributes and keeps elements whose key has no text', async () => {
    const i18n = await ready();
    const $ = (s) => client.document.querySelector(s);
    expect($('h1').textContent).toBe('MCP Brenvar 中文');
    expect($('p').textContent).toBe('keeps me');
    i18n.setLanguage('en');
    expect($('h1').textContent).toBe('MCP Brenvar');
    expect($('#text').placeholder).toBe('Submit');
    expect($('#btn').title).toBe('Submit');
    expect($('#btn').getAttribute('aria-label')).toBe('MCP Brenvar');
    expect($('.connection-indicator .status-text').textContent).toBe('Connected');
    expect($('.status-badge').textContent).toBe('已完成'); // no text in the document: the built-in one
  });

  it('translates a view built later without touching the rest of the page', async () => {
    const i18n = await ready();
    const $ = (s) => client.document.querySelector(s);
    i18n.currentLanguage = 'en';  // switched behind the page's back: only the view is redone
    const view = client.document.createElement('div');
    view.innerHTML = '<span data-i18n="buttons.submit"></span><input data-i18n-placeholder="app.title">';
    client.document.body.appendChild(view);
    i18n.translateWithin(view);
    expect(view.querySelector('span').textContent).toBe('Submit');
    expect(view.querySelector('input').placeholder).toBe('MCP Brenvar');
    expect($('h1').textContent).toBe('MCP Brenvar 中文');
    expect($('#commandOutput').textContent).toBe('old output');
  });

  it('marks the language in the selectors and on the document only after a switch', async () => {
    const i18n = await ready();
    const html = client.document.documentElement;
    const before = html.getAttribute('lang');
    expect(client.document.getElementById('settingsLanguageSelect').value).toBe('zh-TW');
    i18n.setLanguage('en');
    expect(before).not.toBe('en');
    expect(html.getAttribute('lang')).toBe('en');
    expect(client.document.getElementById('settingsLanguageSelect').value).toBe('en');
    const active = [...client.document.querySelectorAll('.language-option.active')].map((e) => e.dataset.lang);
    expect(active).toEqual(['en']);
  });

  // The window draws the page's confirm boxes; their buttons were in one
  // language whatever the page showed.
  it('tells the desktop window its language at start and at each switch, and goes on when the window refuses', async () => {
    const { i18n } = load({ browser: 'zh-TW' });
    const told = [];
    client.window.__BRENVAR__ = { core: { invoke: (cmd, args) => {
      told.push([cmd, args]);
      return args.language === 'en' ? Promise.reject(new Error('refused')) : Promise.resolve(args.language);
    } } };
    client.document.body.innerHTML = MARKUP;
    await i18n.init();
    i18n.setLanguage('en');
    i18n.setLanguage('ja');  // not a language of the document: nothing to tell
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(told).toEqual([['app:set_language', { language: 'zh-TW' }], ['app:set_language', { language: 'en' }]]);
    expect(i18n.getCurrentLanguage()).toBe('en');
    expect(client.consoleMessages.some((m) => m.text.includes('視窗未收下頁面語言'))).toBe(true);
  });

  it('refuses a language the document lacks', async () => {
    const i18n = await ready();
    i18n.setLanguage('ja');
    expect(i18n.getCurrentLanguage()).toBe('zh-TW');
    expect(client.consoleMessages.some((m) => m.text.includes('❌ i18nManager 不支援的語言: ja'))).toBe(true);
  });

  it('replaces the command output with the welcome once the controller is initialised', async () => {
    const i18n = await ready();
    const output = client.document.getElementById('commandOutput');
    expect(output.textContent).toBe('old output');
    client.window.feedbackApp = { isInitialized: true, currentSessionId: null, sessionId: 'boot-id' };
    i18n.setLanguage('zh-TW'); // the same language still re-applies
    expect(output.textContent).toBe('歡迎 boot-id {sessionId}');
    client.window.feedbackApp.currentSessionId = 's-2';
    i18n.setLanguage('en');
    expect(output.textContent).toBe('Welcome s-2 {sessionId}');
  });

  it('asks every present module to refresh, and one failing refresh does not stop the others', async () => {
    const i18n = await ready();
    const calls = [];
    const record = (name) => (arg) => calls.push(arg === undefined ? name : [name, arg]);
    client.window.feedbackApp = {
      isInitialized: true,
      sessionManager: {
        updateDisplay: () => { throw new Error('boom'); },
        dataManager: { getStats: () => 'stats', getSessionHistory: () => 'history' },
        uiRenderer: { renderStats: record('renderStats'), renderSessionHistory: record('renderSessionHistory') },
      },
      connectionMonitor: { updateDisplay: record('monitor') },
      promptInputButtons: { updateButtonTexts: record('texts'), updateButtonStates: record('states') },
      uiManager: { updateUIState: record('uiState'), updateStatusIndicator: record('indicator') },
      audioSettingsUI: { updateTranslations: record('audio') },
    };
    i18n.setLanguage('en');
    expect(calls).toEqual([
      ['renderStats', 'stats'], ['renderSessionHistory', 'history'], 'monitor', 'texts', 'states',
      'uiState', 'indicator', 'audio',
    ]);
    expect(client.consoleMessages.some((m) => m.level === 'error' && m.text.includes('updateDisplay'))).toBe(true);
  });

  it('refreshes the dynamic texts again 100 ms after init', async () => {
    const { i18n } = load({ browser: 'zh-TW' });
    let refreshed = 0;
    client.window.feedbackApp = { connectionMonitor: { updateDisplay: () => { refreshed += 1; } } };
    await i18n.init();
    expect(refreshed).toBe(1);
    client.clock.tick(100);
    expect(refreshed).toBe(2);
  });
});
