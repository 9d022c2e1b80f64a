// System notifications and their settings card, with a fake Notification
// whose permission and prompt answer each test sets.
import { afterEach, describe, expect, it } from 'vitest';
import { loadClient } from './support/load-client.mjs';

const SCRIPTS = [
  'js/modules/utils.js', 'js/modules/utils/dom-utils.js',
  'js/modules/notification/notification-manager.js', 'js/modules/notification/notification-settings.js',
];

let client;
afterEach(() => client?.close());

const flush = async () => { for (let i = 0; i < 5; i++) await client.clock.tickAsync(0); };

function installNotification(window, { permission, answer }) {
  const platform = { shown: [], prompts: 0 };
  class FakeNotification {
    constructor(title, options) {
      this.title = title;
      this.options = options;
      this.closed = false;
      platform.shown.push(this);
    }
    close() { this.closed = true; }
    static requestPermission() {
      platform.prompts++;
      FakeNotification.permission = answer;
      return Promise.resolve(answer);
    }
  }
  FakeNotification.permission = permission;
  window.Notification = FakeNotification;
  return platform;
}

// `hidden` is the document's hidden state; `focused` false sends a blur.
function start({ permission = 'granted', answer = 'granted', stored = {}, supported = true } = {}) {
  let platform = null;
  client = loadClient({
    scripts: SCRIPTS,
    beforeScripts: (window) => {
      if (supported) platform = installNotification(window, { permission, answer });
      else delete window.Notification;
      for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
    },
  });
  const { window } = client;
  const manager = new window.Lumeno.NotificationManager({});
  manager.initialize();
  const setView = ({ hidden, focused }) => {
    Object.defineProperty(window.document, 'hidden', { value: hidden, configurable: true });
    window.dispatchEvent(new window.Event(focused ? 'focus' : 'blur'));
  };
  return { manager, platform, window, document: window.document, setView };
}

describe('when a new session notifies', () => {
  const views = {
    'visible and focused': { hidden: false, focused: true },
    'visible, focus elsewhere': { hidden: false, focused: false },
    'hidden': { hidden: true, focused: false },
  };
  // mode -> which views notify
  const table = [
    { mode: 'focusLost', notifies: ['visible, focus elsewhere', 'hidden'] },
    { mode: 'tabSwitch', notifies: ['hidden'] },
    { mode: 'background', notifies: ['hidden'] },
    { mode: 'always', notifies: Object.keys(views) },
    { mode: 'sometimes', notifies: ['visible, focus elsewhere', 'hidden'] }, // an unknown stored mode acts as focusLost
  ];
  const cases = table.flatMap(({ mode, notifies }) =>
    Object.keys(views).map((view) => ({ mode, view, expected: notifies.includes(view) })));

  it.each(cases)('mode $mode, window $view: $expected', ({ mode, view, expected }) => {
    const { manager, platform, setView } = start({ stored: { notificationsEnabled: 'true', notificationTriggerMode: mode } });
    setView(views[view]);
    manager.notifyNewSession('s1', '/work/app');
    expect(platform.shown.length).toBe(expected ? 1 : 0);
  });

  it.each([
    { title: 'switched off', stored: { notificationsEnabled: 'false' }, permission: 'granted' },
    { title: 'stored as something else than "true"', stored: { notificationsEnabled: '1' }, permission: 'granted' },
    { title: 'permission denied', stored: { notificationsEnabled: 'true' }, permission: 'denied' },
  ])('nothing when $title', ({ stored, permission }) => {
    const { manager, platform, setView } = start({ stored: { ...stored, notificationTriggerMode: 'always' }, permission });
    setView({ hidden: true, focused: false });
    manager.notifyNewSession('s1', '/p');
    expect(platform.shown).toEqual([]);
  });
});

describe('the new-session notification', () => {
  it('announces a session once; a suppressed announcement does not count', () => {
    const { manager, platform, setView } = start({ stored: { notificationsEnabled: 'true' } });
    setView({ hidden: false, focused: true });
    manager.notifyNewSession('s1', '/p');
    setView({ hidden: false, focused: false });
    manager.notifyNewSession('s1', '/p');
    manager.notifyNewSession('s1', '/p');
    manager.notifyNewSession('s2', '/q');
    expect(platform.shown.map((n) => n.options.body)).toEqual(['準備就緒: /p', '準備就緒: /q']);
  });

  it('carries title, shortened path, icon and tag; a click focuses the window; it closes after 5 s', () => {
    const { manager, platform, window, setView } = start({ stored: { notificationsEnabled: 'true' } });
    setView({ hidden: true, focused: false });
    const path = '/home/user/' + 'x'.repeat(49); // 60 characters
    manager.notifyNewSession('s1', path);
    const [shown] = platform.shown;
    expect(shown.title).toBe('Lumeno - 新會話');
    expect(shown.options).toMatchObject({
      body: '準備就緒: ...' + path.slice(-47), icon: '/static/icon-192.png', badge: '/static/icon-192.png',
      tag: 'mcp-session', silent: false, timestamp: Date.UTC(2026, 0, 1),
    });
    let focused = 0;
    window.focus = () => { focused++; };
    shown.onclick();
    expect([focused, shown.closed]).toEqual([1, true]);

    manager.lastSessionId = null;
    manager.notifyNewSession('s2', '');
    expect(platform.shown[1].options.body).toBe('準備就緒: 未知專案');
    client.clock.tick(4999);
    expect(platform.shown[1].closed).toBe(false);
    client.clock.tick(1);
    expect(platform.shown[1].closed).toBe(true);
  });
});

describe('enabling', () => {
  it.each([
    { permission: 'default', answer: 'granted', result: true, prompts: 1, stored: 'true' },
    { permission: 'default', answer: 'denied', result: false, prompts: 1, stored: null },
    { permission: 'denied', answer: 'granted', result: false, prompts: 0, stored: null },
    { permission: 'granted', answer: 'denied', result: true, prompts: 0, stored: 'true' },
  ])('permission $permission, prompt answer $answer -> $result', async ({ permission, answer, result, prompts, stored }) => {
    const { manager, platform, window } = start({ permission, answer });
    await expect(manager.enable()).resolves.toBe(result);
    expect(platform.prompts).toBe(prompts);
    expect(window.localStorage.getItem('notificationsEnabled')).toBe(stored);
  });

  it('keeps the trigger mode in local storage and ignores unknown modes', () => {
    const { manager, window } = start();
    manager.setTriggerMode('always');
    manager.setTriggerMode('never');
    expect([manager.triggerMode, window.localStorage.getItem('notificationTriggerMode')]).toEqual(['always', 'always']);
  });
});

describe('notification settings card', () => {
  function card(options) {
    const started = start(options);
    const container = started.document.createElement('div');
    started.document.body.appendChild(container);
    const view = new started.window.Lumeno.NotificationSettings({ container, notificationManager: started.manager });
    view.initialize();
    const $ = (selector) => container.querySelector(selector);
    const shown = (selector) => $(selector).style.display === 'block';
    return { ...started, view, $, shown };
  }

  const notices = (document) => [...document.querySelectorAll('body > .message')].map((el) => el.textContent);

  it('a refused prompt leaves the switch off with the red status; a second click does not ask again', async () => {
    const { $, document, platform } = card({ permission: 'default', answer: 'denied' });
    expect($('#permissionStatus').className).toBe('permission-status status-default');
    $('#notificationToggle').click();
    await flush();
    expect($('#notificationToggle').classList.contains('active')).toBe(false);
    expect($('#permissionStatus').className).toBe('permission-status status-denied');
    expect($('#permissionStatus').textContent).toBe('❌ 已拒絕（請在瀏覽器設定中修改）');
    expect(notices(document)).toEqual(['瀏覽器已封鎖通知，請在瀏覽器設定中允許']);
    $('#notificationToggle').click();
    await flush();
    expect(platform.prompts).toBe(1);
  });

  it('enabling with permission shows the trigger and test rows, disabling hides them', async () => {
    const { $, shown, document } = card({ permission: 'granted' });
    expect([shown('.notification-trigger'), shown('.notification-actions')]).toEqual([false, false]);
    $('#notificationToggle').click();
    await flush();
    expect([shown('.notification-trigger'), shown('.notification-actions')]).toEqual([true, true]);
    expect($('#permissionStatus').textContent).toBe('✅ 已授權');
    $('#notificationToggle').click();
    expect([shown('.notification-trigger'), shown('.notification-actions')]).toEqual([false, false]);
    expect(notices(document)).toEqual(['通知已啟用 ✅', '通知已關閉']);
  });

  it('a chosen trigger mode comes back checked after a reload', () => {
    const first = card({ stored: { notificationsEnabled: 'true' } });
    first.$('input[value="always"]').click();
    const stored = first.window.localStorage.getItem('notificationTriggerMode');
    client.close();
    const again = card({ stored: { notificationsEnabled: 'true', notificationTriggerMode: stored } });
    expect(again.$('input[name="notificationTrigger"]:checked').value).toBe('always');
  });

  it('the status icon survives a translation pass of the page', () => {
    const { $, window } = card({ permission: 'granted' });
    const label = $('#permissionStatus [data-i18n]');
    label.textContent = 'Granted'; // what the localisation manager does to a keyed element
    expect($('#permissionStatus').textContent).toBe('✅ Granted');
    expect(window.document.querySelectorAll('#permissionStatus [data-i18n]')).toHaveLength(1);
  });

  it('without notification support the switch is disabled and the status is amber', () => {
    const { $ } = card({ supported: false });
    expect($('#notificationToggle').disabled).toBe(true);
    expect($('#permissionStatus').className).toBe('permission-status status-unsupported');
  });

  it('the test button shows a test notification that closes itself', () => {
    const { $, platform } = card({ permission: 'granted' });
    $('#testNotification').click();
    expect(platform.shown.map((n) => [n.title, n.options.body, n.options.tag])).toEqual(
      [['測試通知', '這是一個測試通知，5秒後將自動關閉', 'mcp-test']]);
    client.clock.tick(5000);
    expect(platform.shown[0].closed).toBe(true);
  });
});
