import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadClient } from './support/load-client.mjs';

const SCRIPTS = ['js/modules/utils.js', 'js/modules/utils/dom-utils.js', 'js/modules/settings-manager.js'];

const DEFAULTS = {
  layoutMode: 'combined-vertical', autoClose: false, language: 'zh-TW', imageSizeLimit: 0,
  enableBase64Detail: false, sessionPanelCollapsed: false, autoSubmitEnabled: false, autoSubmitTimeout: 30,
  autoSubmitPromptId: null, audioNotificationEnabled: false, audioNotificationVolume: 50,
  selectedAudioId: 'default-beep', customAudios: [], sessionHistoryRetentionHours: 72,
  userMessageRecordingEnabled: true, userMessagePrivacyLevel: 'full', combinedFeedbackTextHeight: 96,
  sessionTimeoutEnabled: false, sessionTimeoutSeconds: 3600, autoCommandEnabled: true,
  commandOnNewSession: '', commandOnFeedbackSubmit: '',
};

let client;
afterEach(() => client?.close());

const flush = async () => { for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r)); };

// The backend: loads answer at once; every save waits until the test answers it.
function installBackend(window, load) {
  const saves = [];
  const log = [];
  window.fetch = (url, init = {}) => {
    log.push(`fetch ${init.method ?? 'GET'} ${url}`);
    if (url.startsWith('/api/load-settings')) {
      if (load instanceof Error) return Promise.reject(load);
      const { status = 200, body = {} } = load ?? {};
      return Promise.resolve({ ok: status < 300, status, json: async () => structuredClone(body) });
    }
    return new Promise((resolve, reject) => {
      saves.push({
        url, init, body: JSON.parse(init.body),
        answer: (json = { status: 'success' }) => resolve({ ok: true, status: 200, json: async () => json }),
        fail: (error = new Error('network')) => reject(error),
      });
    });
  };
  return { saves, log };
}

function i18nStub(window, log, language = 'zh-TW') {
  const i18n = {
    language,
    getCurrentLanguage: () => i18n.language,
    setLanguage: (l) => { log.push(`setLanguage ${l}`); i18n.language = l; },
    t: (key, fallback) => (key.startsWith('sessionHistory.userMessages.privacyDescription.')
      ? `${i18n.language}:${key.split('.').pop()}` : typeof fallback === 'string' ? fallback : key),
  };
  window.i18nManager = i18n;
  return i18n;
}

async function setup({ load, markup = '', options = {}, i18n = false } = {}) {
  client = loadClient({ scripts: SCRIPTS });
  client.document.body.innerHTML = markup;
  const backend = installBackend(client.window, load);
  if (i18n) backend.i18n = i18nStub(client.window, backend.log, i18n === true ? 'zh-TW' : i18n);
  const manager = new client.window.Lumeno.SettingsManager(options);
  await manager.loadSettings();
  return { manager, ...backend };
}

const notices = () => [...client.document.querySelectorAll('.message')].map((n) => [n.className, n.textContent]);

describe('loading', () => {
  it('an empty answer gives exactly the defaults', async () => {
    const { manager, log } = await setup({ load: { body: {} } });
    expect(manager.getAllSettings()).toEqual(DEFAULTS);
    expect(log).toEqual(['fetch GET /api/load-settings?lang=zh-TW']);
  });

  it.each([
    ['a non-2xx answer', { status: 500, body: { layoutMode: 'combined-horizontal' } }],
    ['a network error', new Error('down')],
    ['an answer that is not an object', { body: ['layoutMode'] }],
  ])('%s gives the defaults', async (_title, load) => {
    const { manager } = await setup({ load });
    expect(manager.getAllSettings()).toEqual(DEFAULTS);
  });

  it('takes the record the page already asked for, once, and asks itself after that', async () => {
    client = loadClient({ scripts: SCRIPTS });
    const { log } = installBackend(client.window, { body: { layoutMode: 'combined-horizontal' } });
    const { Lumeno } = client.window;
    Lumeno.pendingSettings = Promise.resolve({ ok: true, status: 200, json: async () => ({ autoClose: true }) });
    const manager = new Lumeno.SettingsManager();
    await manager.loadSettings(Lumeno.SettingsManager.requestRecord());
    expect(log).toEqual([]);
    expect(Lumeno.pendingSettings).toBeNull();
    expect(manager.get('autoClose')).toBe(true);

    await manager.loadSettings();
    expect(log).toEqual(['fetch GET /api/load-settings?lang=zh-TW']);
    expect(manager.get('autoClose')).toBe(false);
    expect(manager.get('layoutMode')).toBe('combined-horizontal');
  });

  it('overwrites defaults key by key and keeps unknown keys through every save', async () => {
    const body = { autoSubmitTimeout: 90, customAudios: [{ id: 'x' }], promptSettings: { prompts: [1] } };
    const { manager, saves } = await setup({ load: { body } });
    expect(manager.get('autoSubmitTimeout')).toBe(90);
    expect(manager.get('customAudios')).toEqual([{ id: 'x' }]);
    manager.set('autoClose', true);
    expect(saves[0].body).toEqual({ ...DEFAULTS, ...body, autoClose: true });
  });

  it.each([
    { key: 'autoSubmitPromptId', fallback: 5, expected: null },
    { key: 'autoClose', fallback: true, expected: false },
    { key: 'notStored', fallback: 5, expected: 5 },
    { key: 'notStored', fallback: undefined, expected: undefined },
  ])('get($key, $fallback) is $expected', async ({ key, fallback, expected }) => {
    const { manager } = await setup();
    expect(manager.get(key, fallback)).toBe(expected);
  });

  it('falls back to the built-in default for a key the record lost', async () => {
    const { manager } = await setup();
    delete manager.currentSettings.layoutMode;
    expect(manager.get('layoutMode')).toBe('combined-vertical');
  });

  it('switches the localisation manager to the stored language without calling onLanguageChange', async () => {
    const onLanguageChange = vi.fn();
    const { log } = await setup({ load: { body: { language: 'en' } }, i18n: true, options: { onLanguageChange } });
    expect(log).toContain('setLanguage en');
    expect(onLanguageChange).not.toHaveBeenCalled();
  });
});

describe('saving', () => {
  it('posts the whole record as JSON with lang and tells onSettingsChange', async () => {
    const onSettingsChange = vi.fn();
    const { manager, saves } = await setup({ options: { onSettingsChange }, i18n: 'en' });
    expect(manager.set('imageSizeLimit', 1024)).toBe(manager);
    expect(saves).toHaveLength(1);
    expect(saves[0].url).toBe('/api/save-settings?lang=en');
    expect(saves[0].init.method).toBe('POST');
    expect(saves[0].init.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(saves[0].body.imageSizeLimit).toBe(1024);
    expect(onSettingsChange).toHaveBeenCalledWith(manager.currentSettings);
  });

  it('sends one save at a time and coalesces the changes made meanwhile into the newest record', async () => {
    const { manager, saves } = await setup();
    manager.set('autoSubmitEnabled', true);
    manager.set('autoSubmitTimeout', 60);
    manager.set('autoSubmitPromptId', 'p1');
    expect(saves).toHaveLength(1);
    expect(saves[0].body).toMatchObject({ autoSubmitEnabled: true, autoSubmitTimeout: 30, autoSubmitPromptId: null });
    saves[0].answer();
    await flush();
    expect(saves).toHaveLength(2);
    expect(saves[1].body).toMatchObject({ autoSubmitEnabled: true, autoSubmitTimeout: 60, autoSubmitPromptId: 'p1' });
    saves[1].answer();
    await flush();
    expect(saves).toHaveLength(2); // nothing left to send
    manager.set('autoClose', true);
    expect(saves).toHaveLength(3);
  });

  it.each([
    ['a network error', (save) => save.fail()],
    ['a refusal', (save) => save.answer({ status: 'error', messageCode: 'settings.saveFailed' })],
  ])('after %s the queued change is still sent, and nothing is rolled back', async (_title, settle) => {
    const { manager, saves } = await setup();
    manager.set('autoClose', true);
    manager.set('layoutMode', 'combined-horizontal');
    settle(saves[0]);
    await flush();
    expect(saves).toHaveLength(2);
    expect(saves[1].body).toMatchObject({ autoClose: true, layoutMode: 'combined-horizontal' });
    expect(manager.get('autoClose')).toBe(true);
    expect(client.consoleMessages.some((m) => m.level === 'warn' && m.text.includes('保存設定失敗'))).toBe(true);
  });

  it.each([
    ['a network error', (save) => save.fail(), 'Could not save the settings'],
    ['a refusal with the backend\'s code', (save) => save.answer({ status: 'error', messageCode: 'settings.saveFailed',
      message: 'cannot save the settings (attempt to write a readonly database)' }), 'Could not save the settings'],
    ['a refusal that says why', (save) => save.answer({ status: 'error', messageCode: 'settings.invalidValue' }),
      'Invalid setting value'],
    ['an answer that is not the backend\'s', (save) => save.answer(null), 'Could not save the settings'],
  ])('after %s the user sees that the change was not saved, in the chosen language', async (_title, settle, text) => {
    const { manager, saves } = await setup();
    const english = { 'settings.saveFailed': 'Could not save the settings', 'settings.invalidValue': 'Invalid setting value' };
    client.window.i18nManager = {
      getCurrentLanguage: () => 'en',
      t: (key, fallback) => english[key] ?? (typeof fallback === 'string' ? fallback : key),
    };
    manager.set('autoClose', true);
    settle(saves[0]);
    await flush();
    expect(notices()).toEqual([['message message-error', text]]);
  });

  it('a save that succeeds shows nothing', async () => {
    const { manager, saves } = await setup();
    manager.set('autoClose', true);
    saves[0].answer({ status: 'success', messageCode: 'settings.saved' });
    await flush();
    expect(notices()).toEqual([]);
  });

  it('gives up a save that never answers, so later changes still reach the backend', async () => {
    const { manager, saves } = await setup();
    manager.set('autoClose', true);
    manager.set('autoClose', false);
    client.clock.tick(14999);
    await flush();
    expect(saves).toHaveLength(1);
    client.clock.tick(1);
    await flush();
    expect(saves[0].init.signal.aborted).toBe(true);
    expect(saves).toHaveLength(2);
    expect(saves[1].body.autoClose).toBe(false);
  });

  it('skips a record that cannot be serialised without blocking the next save', async () => {
    const { manager, saves } = await setup();
    const loop = {};
    loop.self = loop;
    manager.set('broken', loop);
    expect(saves).toHaveLength(0);
    delete manager.currentSettings.broken;
    manager.set('autoClose', true);
    expect(saves).toHaveLength(1);
    expect(saves[0].body.autoClose).toBe(true);
  });

  it('changes the language before the save is sent, and the privacy description follows 100 ms later', async () => {
    const onLanguageChange = vi.fn();
    const { manager, log } = await setup({
      i18n: true, options: { onLanguageChange }, markup: '<p id="userMessagePrivacyDescription"></p>',
    });
    manager.applyToUI();
    const description = client.document.getElementById('userMessagePrivacyDescription');
    expect(description.textContent).toBe('zh-TW:full');
    manager.set('language', 'en');
    expect(log.slice(-2)).toEqual(['setLanguage en', 'fetch POST /api/save-settings?lang=en']);
    expect(onLanguageChange).toHaveBeenCalledWith('en');
    expect(description.textContent).toBe('zh-TW:full');
    client.clock.tick(100);
    expect(description.textContent).toBe('en:full');
    expect(description.getAttribute('data-i18n')).toBe('sessionHistory.userMessages.privacyDescription.full');
  });

  it('setMultiple changes the language once and saves once; set of an unchanged value still saves', async () => {
    const onLanguageChange = vi.fn();
    const { manager, saves, log } = await setup({ i18n: true, options: { onLanguageChange } });
    manager.setMultiple({ language: 'en', imageSizeLimit: 5 });
    expect(log.filter((l) => l.startsWith('setLanguage'))).toEqual(['setLanguage en']);
    expect(onLanguageChange).toHaveBeenCalledTimes(1);
    saves[0].answer();
    await flush();
    manager.set('language', 'en');
    expect(onLanguageChange).toHaveBeenCalledTimes(1);
    expect(saves).toHaveLength(2);
  });

  it('resetSettings restores the defaults and saves them', async () => {
    const { manager, saves } = await setup({ load: { body: { layoutMode: 'combined-horizontal', extra: 1 } } });
    expect(manager.resetSettings()).toEqual(DEFAULTS);
    expect(saves[0].body).toEqual(DEFAULTS);
  });
});

describe('auto-submit settings', () => {
  it.each([
    { args: [true, '0', 'p1'], stored: { autoSubmitEnabled: true, autoSubmitTimeout: 30, autoSubmitPromptId: 'p1' } },
    { args: [true, '45s', 'p1'], stored: { autoSubmitEnabled: true, autoSubmitTimeout: 45, autoSubmitPromptId: 'p1' } },
    { args: [false, 10, 'p1'], stored: { autoSubmitEnabled: false, autoSubmitTimeout: 10, autoSubmitPromptId: null } },
    { args: [true, -5, 'p1'], error: '自動提交時間必須大於等於 1 秒' },
    { args: [true, 100000, 'p1'], error: '自動提交時間不能超過 24 小時' },
    { args: [true, 10, ''], error: '啟用自動提交時必須選擇一個提示詞' },
    { args: [true, 100000, null], error: '自動提交時間不能超過 24 小時; 啟用自動提交時必須選擇一個提示詞' },
  ])('setAutoSubmitSettings($args)', async ({ args, stored, error }) => {
    const { manager } = await setup();
    if (error) {
      expect(() => manager.setAutoSubmitSettings(...args)).toThrow(error);
      expect(manager.getAutoSubmitSettings()).toEqual({ enabled: false, timeout: 30, promptId: null });
    } else {
      manager.setAutoSubmitSettings(...args);
      expect(manager.getAutoSubmitSettings()).toEqual({
        enabled: stored.autoSubmitEnabled, timeout: stored.autoSubmitTimeout, promptId: stored.autoSubmitPromptId,
      });
    }
  });

  it('validates only what it is given', async () => {
    const { manager } = await setup();
    expect(manager.validateAutoSubmitSettings({})).toEqual([]);
    expect(manager.validateAutoSubmitSettings({ autoSubmitTimeout: 'abc' })).toEqual(['自動提交時間必須大於等於 1 秒']);
  });
});

describe('settings controls', () => {
  const MARKUP = `
    <input type="radio" name="layoutMode" value="combined-vertical">
    <input type="radio" name="layoutMode" value="combined-horizontal">
    <button id="autoCloseToggle"></button>
    <select id="settingsLanguageSelect"><option value="zh-TW"></option><option value="en"></option></select>
    <button class="language-option" data-lang="zh-TW"></button><button class="language-option" data-lang="en"></button>
    <input id="settingsImageSizeLimit"><input id="otherImageSizeLimit">
    <input type="checkbox" id="settingsEnableBase64Detail"><input type="checkbox" id="otherEnableBase64Detail">
    <button id="autoSubmitToggle"></button>
    <input id="autoSubmitTimeout">
    <select id="autoSubmitPromptSelect"><option value=""></option><option value="p1"></option><option value="p2"></option></select>
    <button id="autoSubmitStatus"><span></span><span class="button-text"></span></button>
    <input id="sessionHistoryRetentionHours">
    <input type="checkbox" id="userMessageRecordingToggle">
    <select id="userMessagePrivacyLevel"><option value="full"></option><option value="basic"></option><option value="disabled"></option></select>
    <p id="userMessagePrivacyDescription"></p>
    <input type="checkbox" id="sessionTimeoutEnabled"><input id="sessionTimeoutSeconds">
    <button id="clearUserMessagesBtn"></button><button id="resetSettingsBtn"></button>`;

  const $ = (selector) => client.document.querySelector(selector);
  function change(selector, value) {
    const el = $(selector);
    if (typeof value === 'boolean') el.checked = value;
    else el.value = value;
    el.dispatchEvent(new client.window.Event('change'));
  }
  const click = (selector) => $(selector).click();

  async function ready(load, options) {
    const result = await setup({ load, markup: MARKUP, i18n: true, options });
    result.manager.applyToUI();
    result.manager.setupEventListeners();
    result.socketSent = [];
    client.window.Lumeno.app = { webSocketManager: { send: (m) => result.socketSent.push(m) } };
    client.window.feedbackApp = client.window.Lumeno.app;
    return result;
  }

  it('writes the record into the page', async () => {
    await ready({ body: {
      layoutMode: 'combined-horizontal', autoClose: true, language: 'en', imageSizeLimit: 2048,
      enableBase64Detail: true, autoSubmitEnabled: true, autoSubmitPromptId: 'p2', autoSubmitTimeout: 45,
      userMessagePrivacyLevel: 'basic', sessionTimeoutEnabled: true, sessionTimeoutSeconds: 600,
    } });
    expect(client.document.querySelector('input[name="layoutMode"]:checked').value).toBe('combined-horizontal');
    expect(client.document.body.className).toBe('layout-combined-horizontal');
    expect($('#autoCloseToggle').classList.contains('active')).toBe(true);
    expect($('#settingsLanguageSelect').value).toBe('en');
    expect($('.language-option.active').dataset.lang).toBe('en');
    expect([$('#settingsImageSizeLimit').value, $('#otherImageSizeLimit').value]).toEqual(['2048', '2048']);
    expect($('#otherEnableBase64Detail').checked).toBe(true);
    expect($('#autoSubmitPromptSelect').value).toBe('p2');
    expect($('#autoSubmitStatus').className).toBe('auto-submit-status-btn enabled');
    expect($('#autoSubmitStatus').textContent).toBe('⏰已啟用 (45秒)');
    expect($('#sessionHistoryRetentionHours').value).toBe('72');
    expect($('#userMessagePrivacyDescription').textContent).toBe('en:basic');
    expect([$('#sessionTimeoutEnabled').checked, $('#sessionTimeoutSeconds').value]).toEqual([true, '600']);
  });

  it.each([
    ['10', 300, '300'],
    ['abc', 300, '300'],
    ['90000', 86400, '86400'],
    ['1200', 1200, '1200'],
  ])('session timeout seconds %s stores %s and tells the backend', async (typed, stored, shown) => {
    const { manager, socketSent } = await ready();
    change('#sessionTimeoutSeconds', typed);
    expect(manager.get('sessionTimeoutSeconds')).toBe(stored);
    expect($('#sessionTimeoutSeconds').value).toBe(shown);
    expect(socketSent).toEqual([{ type: 'update_timeout_settings', settings: { enabled: false, seconds: stored } }]);
  });

  it('sends the timeout switch with the stored seconds', async () => {
    const { manager, socketSent } = await ready();
    change('#sessionTimeoutEnabled', true);
    expect(manager.get('sessionTimeoutEnabled')).toBe(true);
    expect(socketSent).toEqual([{ type: 'update_timeout_settings', settings: { enabled: true, seconds: 3600 } }]);
  });

  it('refuses to switch auto-submit on without a prompt', async () => {
    const onAutoSubmitStateChange = vi.fn();
    const { manager } = await ready(undefined, { onAutoSubmitStateChange });
    click('#autoSubmitToggle');
    expect(notices()).toEqual([['message message-warning', '請先選擇一個提示詞作為自動提交內容']]);
    expect(manager.get('autoSubmitEnabled')).toBe(false);
    expect(onAutoSubmitStateChange).not.toHaveBeenCalled();
  });

  it('switches auto-submit on once a prompt is chosen', async () => {
    const onAutoSubmitStateChange = vi.fn();
    const promptManager = { setAutoSubmitPrompt: vi.fn(), clearAutoSubmitPrompt: vi.fn() };
    const { manager } = await ready(undefined, { onAutoSubmitStateChange });
    client.window.Lumeno.app.promptManager = promptManager;
    change('#autoSubmitPromptSelect', 'p1');
    expect(promptManager.setAutoSubmitPrompt).toHaveBeenCalledWith('p1');
    click('#autoSubmitToggle');
    expect(manager.get('autoSubmitEnabled')).toBe(true);
    expect($('#autoSubmitToggle').classList.contains('active')).toBe(true);
    expect(onAutoSubmitStateChange).toHaveBeenLastCalledWith(true, { enabled: true, timeout: 30, promptId: 'p1' });
    change('#autoSubmitPromptSelect', '');
    expect(manager.getAutoSubmitSettings()).toEqual({ enabled: false, timeout: 30, promptId: null });
    expect(promptManager.clearAutoSubmitPrompt).toHaveBeenCalled();
    expect(onAutoSubmitStateChange).toHaveBeenLastCalledWith(false, { enabled: false, timeout: 30, promptId: null });
    expect($('#autoSubmitStatus').className).toBe('auto-submit-status-btn disabled');
  });

  // The library keeps its mark when it refuses a choice, so the setting returns to that prompt.
  it.each([
    { title: 'no prompt', before: null, shown: '' },
    { title: 'the prompt chosen before', before: 'p1', shown: 'p1' },
  ])('takes back a prompt choice the library refuses, back to $title', async ({ before, shown }) => {
    const { manager } = await ready({ body: { autoSubmitPromptId: before } });
    client.window.Lumeno.app.promptManager = { setAutoSubmitPrompt: () => { throw new Error('找不到指定的提示詞'); } };
    change('#autoSubmitPromptSelect', 'p2');
    expect(manager.get('autoSubmitPromptId')).toBe(before);
    expect($('#autoSubmitPromptSelect').value).toBe(shown);
    expect(notices()).toEqual([['message message-error', '找不到指定的提示詞']]);
  });

  it.each([
    { typed: '0', stored: 30, shown: '0', error: null },
    { typed: '-5', stored: 45, shown: '45', error: '自動提交時間必須大於等於 1 秒' },
    { typed: '100000', stored: 45, shown: '45', error: '自動提交時間不能超過 24 小時' },
    { typed: '120', stored: 120, shown: '120', error: null },
  ])('auto-submit time $typed with a prompt chosen stores $stored', async ({ typed, stored, shown, error }) => {
    const { manager } = await ready({ body: { autoSubmitTimeout: 45, autoSubmitPromptId: 'p1' } });
    change('#autoSubmitTimeout', typed);
    expect(manager.get('autoSubmitTimeout')).toBe(stored);
    expect($('#autoSubmitTimeout').value).toBe(shown);
    expect(notices()).toEqual(error ? [['message message-error', error]] : []);
    // the chosen prompt survives a time change while auto-submit is off
    expect(manager.get('autoSubmitPromptId')).toBe('p1');
  });

  it('saves the simple controls', async () => {
    const { manager } = await ready();
    change('input[name="layoutMode"][value="combined-horizontal"]', true);
    click('#autoCloseToggle');
    change('#settingsImageSizeLimit', '4096');
    change('#settingsEnableBase64Detail', true);
    change('#userMessageRecordingToggle', false);
    change('#userMessagePrivacyLevel', 'disabled');
    $('.language-option[data-lang="en"]').click();
    expect(manager.getAllSettings()).toMatchObject({
      layoutMode: 'combined-horizontal', autoClose: true, imageSizeLimit: 4096, enableBase64Detail: true,
      userMessageRecordingEnabled: false, userMessagePrivacyLevel: 'disabled', language: 'en',
    });
    expect($('#autoCloseToggle').classList.contains('active')).toBe(true);
    client.clock.tick(100);
    expect($('#userMessagePrivacyDescription').textContent).toBe('en:disabled');
  });

  it('cleans up expired sessions after a retention change, and ignores a retention that is not a number', async () => {
    const { manager } = await ready();
    const cleanupExpiredSessions = vi.fn();
    client.window.Lumeno.app.sessionManager = { dataManager: { cleanupExpiredSessions } };
    change('#sessionHistoryRetentionHours', '24');
    expect(manager.get('sessionHistoryRetentionHours')).toBe(24);
    expect(cleanupExpiredSessions).toHaveBeenCalledTimes(1);
    change('#sessionHistoryRetentionHours', 'x');
    expect(manager.get('sessionHistoryRetentionHours')).toBe(24);
    expect($('#sessionHistoryRetentionHours').value).toBe('24');
    expect(cleanupExpiredSessions).toHaveBeenCalledTimes(1);
  });

  // The question says what goes back to its default and what stays; a
  // reset that dropped the prompts and sounds lost them at the next start.
  it.each([
    [false, false],
    [true, true],
  ])('reset asks first (answer %s), then restores the preferences and keeps the saved prompts and sounds', async (answer, resets) => {
    const promptSettings = { prompts: [{ id: 'p1', name: 'Ship', content: 'ship it', isAutoSubmit: true }], promptCounter: 1 };
    const customAudios = [{ id: 'audio_1', name: 'Bell', data: 'UklGRg==', mimeType: 'audio/wav' }];
    const onReset = vi.fn();
    const { manager, saves, log } = await ready({ body: {
      layoutMode: 'combined-horizontal', language: 'en', autoSubmitEnabled: true, autoSubmitPromptId: 'p1',
      selectedAudioId: 'audio_1', sessionTimeoutEnabled: true, promptSettings, customAudios,
    } }, { onReset });
    const keptPrompts = manager.currentSettings.promptSettings;
    client.window.confirm = vi.fn(() => answer);
    click('#resetSettingsBtn');
    const question = client.window.confirm.mock.calls[0][0];
    expect(question.startsWith('確定要重置所有設定嗎？')).toBe(true);
    expect(question).toContain('提示詞與自訂提示音會保留');
    if (!resets) {
      expect(manager.get('layoutMode')).toBe('combined-horizontal');
      expect(saves).toEqual([]);
      expect(onReset).not.toHaveBeenCalled();
      return;
    }
    expect(manager.getAllSettings()).toEqual({ ...DEFAULTS, promptSettings, customAudios });
    // The very objects the prompt library and the sound manager hold.
    expect(manager.currentSettings.promptSettings).toBe(keptPrompts);
    expect(saves.map((save) => save.body)).toEqual([{ ...DEFAULTS, promptSettings, customAudios }]);
    expect(onReset).toHaveBeenCalledWith(manager.currentSettings);
    // The page's language follows the record, before the save goes.
    expect(log.filter((line) => line.startsWith('setLanguage'))).toEqual(['setLanguage en', 'setLanguage zh-TW']);
    expect(log.indexOf('setLanguage zh-TW')).toBeLessThan(log.findIndex((line) => line.startsWith('fetch POST')));
    expect(client.document.body.className).toBe('layout-combined-vertical');
    expect($('#settingsLanguageSelect').value).toBe('zh-TW');
    expect($('#autoSubmitToggle').classList.contains('active')).toBe(false);
    expect($('#autoSubmitPromptSelect').value).toBe('');
    expect($('#sessionTimeoutEnabled').checked).toBe(false);
  });

  // The data manager answers with a promise of the backend's verdict; a
  // promise is always truthy, so success must wait for it.
  it.each([
    ['the backend keeps the clear', true],
    ['the backend refuses the clear', false],
  ])('clears recorded user messages after confirmation: %s', async (_title, kept) => {
    await ready();
    const clearAllUserMessages = vi.fn(() => Promise.resolve(kept));
    client.window.Lumeno.app.sessionManager = { dataManager: { clearAllUserMessages } };
    client.window.confirm = vi.fn(() => true);
    client.window.alert = vi.fn();
    click('#clearUserMessagesBtn');
    expect(client.window.confirm).toHaveBeenCalledWith('確定要清空所有會話的用戶訊息記錄嗎？此操作無法復原。');
    expect(clearAllUserMessages).toHaveBeenCalledTimes(1);
    expect(client.window.alert).not.toHaveBeenCalled();
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    if (kept) expect(client.window.alert).toHaveBeenCalledWith('用戶訊息記錄已清空');
    else expect(client.window.alert).not.toHaveBeenCalled();
  });

  it('skips every missing control', async () => {
    const { manager } = await setup();
    expect(() => { manager.applyToUI(); manager.setupEventListeners(); manager.updateAutoSubmitStatusDisplay(); }).not.toThrow();
  });
});
