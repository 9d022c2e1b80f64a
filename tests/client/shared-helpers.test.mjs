// The page's language, the locale its dates are written in and its transient
// notices each come from one shared helper of the utilities; every module that
// needs one of them must get the same answer from it.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { loadClient } from './support/load-client.mjs';
import { fakeFetch, flush } from './support/feedback-app.mjs';

// Times below are read in UTC, whatever the machine's zone.
beforeAll(() => { process.env.TZ = 'UTC'; });

let client;
afterEach(() => client?.close());

/**
 * The whole main page with fetch answered by fakes and the localisation
 * manager speaking `language`; `language` null removes the manager.
 */
function loadPage(language) {
  client = loadClient();
  const { window } = client;
  const calls = fakeFetch(window);
  if (language === null) delete window.i18nManager;
  else window.i18nManager.currentLanguage = language;
  return { window, Lumeno: window.Lumeno, calls };
}

describe('Utils.currentLanguage and Utils.pageLocale', () => {
  // `manager` is what window.i18nManager holds: 'real' keeps the page's own
  // localisation manager (with `browser` as the webview's language), null removes it.
  const CASES = [
    { title: 'no localisation manager yet', manager: null, language: 'zh-TW', locale: undefined },
    { title: 'the real manager, started from the browser language', manager: 'real', browser: 'en-GB', language: 'en', locale: 'en' },
    { title: 'the real manager after a switch', manager: 'real', browser: 'en-GB', switchTo: 'zh-CN', language: 'zh-CN', locale: 'zh-CN' },
    { title: 'the real manager with a browser language it has no texts for', manager: 'real', browser: 'fr-FR', language: 'zh-TW', locale: 'zh-TW' },
    { title: 'a manager that reports no code', manager: { getCurrentLanguage: () => '' }, language: 'zh-TW', locale: undefined },
    { title: 'a manager that reports something other than a code', manager: { getCurrentLanguage: () => null }, language: 'zh-TW', locale: undefined },
    { title: 'a manager that cannot be asked', manager: { currentLanguage: 'en' }, language: 'zh-TW', locale: undefined },
  ];

  it.each(CASES)('$title: language $language, locale $locale', ({ manager, browser, switchTo, language, locale }) => {
    client = loadClient({
      scripts: ['js/modules/utils.js', 'js/i18n.js'],
      beforeScripts(window) {
        if (browser) Object.defineProperty(window.navigator, 'language', { value: browser, configurable: true });
      },
    });
    const { window } = client;
    if (manager === null) delete window.i18nManager;
    else if (manager !== 'real') window.i18nManager = manager;
    if (switchTo) {
      window.i18nManager.translations = { [switchTo]: { app: { title: 'x' } } };
      window.i18nManager.setLanguage(switchTo);
    }
    const { Utils } = window.Lumeno;
    expect(Utils.currentLanguage()).toBe(language);
    expect(Utils.pageLocale()).toBe(locale);
  });
});

describe('every module names the same language', () => {
  // What each module asks of the backend, as [path, lang].
  async function requestsOf(language) {
    const { window, Lumeno, calls } = loadPage(language);
    Lumeno.setLogLevel(Lumeno.LogLevel.DEBUG);
    const settings = new Lumeno.SettingsManager({});
    settings.loadFromServer();
    settings.saveSettings();
    new Lumeno.Session.DataManager({}); // loads the sessions as it starts
    await flush(client.clock);
    const urls = calls.map((call) => call.url).concat(new Lumeno.WebSocketManager({}).buildUrl());
    return {
      requests: urls.map((url) => {
        const parsed = new window.URL(url, 'http://127.0.0.1:8765/');
        return [parsed.pathname, parsed.searchParams.get('lang')];
      }),
      defaultLanguage: settings.defaultSettings.language,
    };
  }

  it.each([
    { title: 'English', language: 'en', expected: 'en' },
    { title: 'Simplified Chinese', language: 'zh-CN', expected: 'zh-CN' },
    { title: 'no localisation manager: the built-in texts\' language', language: null, expected: 'zh-TW' },
  ])('$title', async ({ language, expected }) => {
    const { requests, defaultLanguage } = await requestsOf(language);
    expect(requests).toEqual(expect.arrayContaining([
      ['/api/log-level', expected],
      ['/api/load-settings', expected],
      ['/api/save-settings', expected],
      ['/api/all-sessions', expected],
      ['/ws', expected],
    ]));
    expect(requests.filter(([, lang]) => lang !== expected)).toEqual([]);
    expect(defaultLanguage).toBe(expected);
  });
});

describe('every view writes dates in the same locale', () => {
  // 2023-11-14 22:13:20 UTC
  const STAMP = Date.UTC(2023, 10, 14, 22, 13, 20);
  const ISO = new Date(STAMP).toISOString();

  // The date each view shows for STAMP.
  const VIEWS = {
    'time helpers': ({ Lumeno }) => Lumeno.TimeUtils.formatTimestamp(STAMP, { format: 'date' }),
    'prompt list of the settings': ({ Lumeno }) => {
      const ui = new Lumeno.Prompt.PromptSettingsUI({});
      const meta = ui.renderItem({ id: 'p', name: 'p', content: 'c', createdAt: ISO }).querySelector('.prompt-settings-meta');
      return meta.textContent.split(': ')[1];
    },
    'prompt selection dialog': ({ Lumeno }) => {
      const list = new Lumeno.Prompt.PromptModal().buildList([{ id: 'p', name: 'p', content: 'c', createdAt: ISO }]).body;
      return list.querySelector('.prompt-item-date').textContent;
    },
    'list of uploaded sounds': ({ Lumeno, window }) => {
      const sound = { id: 's', name: 's', mimeType: 'audio/wav', createdAt: ISO };
      const ui = new Lumeno.AudioSettingsUI({ audioManager: { getSettings: () => ({ customAudios: [sound] }) } });
      ui.controls.customList = window.document.createElement('div');
      ui.renderCustomList();
      return ui.controls.customList.querySelector('.audio-custom-meta').textContent.split(': ')[1].split(' | ')[0];
    },
  };

  // Without a localisation manager the webview's own locale decides.
  const WEBVIEW_DATE = new Date(STAMP).toLocaleDateString();

  it.each([
    { language: 'en', date: '11/14/2023' },
    { language: 'zh-CN', date: '2023/11/14' },
    { language: 'zh-TW', date: '2023/11/14' },
    { language: null, date: WEBVIEW_DATE },
  ])('page language $language: $date', ({ language, date }) => {
    const page = loadPage(language);
    const shown = Object.fromEntries(Object.entries(VIEWS).map(([name, read]) => [name, read(page)]));
    // The dialogs add the time of day to the date.
    expect(shown).toEqual({
      'time helpers': date,
      'prompt list of the settings': `${date} 22:13`,
      'prompt selection dialog': `${date} 22:13`,
      'list of uploaded sounds': date,
    });
  });
});

describe('every module shows its notices through Utils.showMessage', () => {
  // Without a localisation manager each text is the module's built-in one.
  const CASES = [
    {
      module: 'application controller', notice: ['後端拒絕了', 'warning'],
      show: ({ Lumeno }) => new Lumeno.FeedbackApp('s').handleNotice({ code: 'x', message: '後端拒絕了', severity: 'warning' }),
    },
    {
      module: 'WebSocket manager', notice: ['會話已超時，程序即將關閉', 'warning'],
      show: ({ Lumeno }) => new Lumeno.WebSocketManager({}).handleSessionTimeoutExpired(),
    },
    {
      module: 'settings manager', notice: ['儲存設定失敗', 'error'],
      show: ({ Lumeno }) => new Lumeno.SettingsManager({}).reportSaveFailure(null),
    },
    {
      module: 'image upload', notice: ['最多只能上傳 1 個檔案', 'warning'],
      show: ({ Lumeno }) => {
        const upload = new Lumeno.FileUploadManager({ maxFiles: 1 });
        upload.files = [{}];
        upload.hasRoom(1);
      },
    },
    {
      module: 'drop of paths', notice: ['已插入 2 個檔案/資料夾路徑', 'success'],
      show: ({ Lumeno }) => new Lumeno.DragDropHandler({}).insertPathsWithNotice(['/a', '/b']),
    },
    {
      module: 'prompt dialog', notice: ['請填寫所有必填欄位', 'error'],
      show: ({ Lumeno }) => new Lumeno.Prompt.PromptModal().submit('add', null, ' ', 'text'),
    },
    {
      module: 'prompt list of the settings', notice: ['找不到指定的提示詞', 'error'],
      show: ({ Lumeno }) => new Lumeno.Prompt.PromptSettingsUI({ promptManager: { getPromptById: () => null } }).editPrompt('gone'),
    },
    {
      module: 'prompt buttons', notice: ['尚無常用提示詞，請先在設定中新增', 'error'],
      show: ({ Lumeno }) => new Lumeno.Prompt.PromptInputButtons({ promptManager: { getPromptsSortedByUsage: () => [] } }).handleSelectPrompt(0),
    },
    {
      module: 'sound player', notice: ['瀏覽器阻止音效自動播放，請點擊頁面以啟用音效通知', 'info'],
      show: ({ Lumeno }) => new Lumeno.AudioManager({}).showAutoplayNotice(),
    },
    {
      module: 'sound settings', notice: ['找不到選擇的音效', 'error'],
      show: ({ Lumeno }) => {
        const ui = new Lumeno.AudioSettingsUI({ audioManager: { getAudioById: () => null } });
        ui.controls.select = { value: 'gone' };
        ui.handleTestPlay();
      },
    },
    {
      module: 'notification settings', notice: ['通知已關閉', 'info'],
      show: ({ Lumeno, window }) => {
        const ui = new Lumeno.NotificationSettings({ notificationManager: { disable() {} } });
        ui.toggle = window.document.createElement('button');
        ui.toggle.classList.add('active');
        ui.refresh = () => {};
        ui.handleToggle();
      },
    },
    {
      module: 'session manager without an instance', notice: ['會話管理器未初始化', 'error'],
      show: ({ Lumeno }) => Lumeno.SessionManager.viewSessionDetails('s'),
    },
    {
      module: 'session details dialog', notice: ['沒有可顯示的會話數據', 'error'],
      show: ({ Lumeno }) => new Lumeno.Session.DetailsModal().showSessionDetails(null),
    },
  ];

  it.each(CASES)('$module', ({ show, notice }) => {
    const page = loadPage(null);
    // Replaced after every script has loaded: a module must ask for the
    // shared notice when it shows one, not keep a notice of its own.
    const shown = vi.fn();
    page.Lumeno.Utils.showMessage = shown;
    show(page);
    expect(shown.mock.calls).toEqual([notice]);
    // No notice of another kind reached the page either.
    expect(page.window.document.querySelectorAll('.message')).toHaveLength(0);
  });

  // The session views' own notice keeps success and warning and makes every other kind an error.
  it.each([
    ['success', 'success'], ['warning', 'warning'], ['error', 'error'], ['info', 'error'], [undefined, 'error'],
  ])('the session manager shows kind %s as %s', (kind, shownAs) => {
    const { Lumeno } = loadPage(null);
    const shown = vi.fn();
    Lumeno.Utils.showMessage = shown;
    Lumeno.SessionManager.prototype.showMessage.call({}, 'text', kind);
    expect(shown.mock.calls).toEqual([['text', shownAs]]);
  });
});
