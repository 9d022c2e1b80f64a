// The prompt dialog, the settings section and the two input buttons on the
// real main page, wired by the real controller to the real settings manager.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadClient } from './support/load-client.mjs';
import { fakeWebSocketManager, flush, notices, translationDocument } from './support/feedback-app.mjs';

const T0 = Date.UTC(2026, 0, 1);
const at = (minutes) => new Date(T0 + minutes * 60000).toISOString();
const record = (id, fields = {}) => ({ id, name: id, content: `${id} text`, createdAt: at(0), lastUsedAt: null, isAutoSubmit: false, ...fields });

let client;
afterEach(() => client?.close());

/**
 * Boots the controller on `settings` as the stored record; saved records are
 * collected. The settings tab, where the prompt section is, is then opened
 * unless `openSettings` is false.
 */
async function boot(settings = {}, { openSettings = true } = {}) {
  client = loadClient({
    beforeScripts(window) {
      window.WebSocket = class { constructor() { this.readyState = 0; } send() {} close() {} };
    },
  });
  const { window, clock } = client;
  const saved = [];
  window.fetch = (url, init = {}) => {
    let body = {};
    if (url === '/api/translations') body = { 'zh-TW': translationDocument('zh-TW'), en: translationDocument('en') };
    else if (url.startsWith('/api/load-settings')) body = settings;
    else if (url.startsWith('/api/save-settings')) {
      saved.push(JSON.parse(init.body));
      body = { status: 'success' };
    }
    return Promise.resolve({ ok: true, status: 200, json: async () => body });
  };
  window.i18nManager.currentLanguage = 'zh-TW';
  window.confirm = vi.fn(() => true);
  const app = new window.Lumeno.FeedbackApp('prompt-session');
  window.feedbackApp = app;
  window.Lumeno.app = app;
  const done = app.init();
  await flush(clock);
  await done;
  clock.tick(1000); // the start-up checks
  app.webSocketManager = fakeWebSocketManager();
  const { document } = window;
  if (openSettings) document.querySelector('.tab-button[data-tab="settings"]').click();
  const $ = (selector) => document.querySelector(selector);
  const dialog = () => document.querySelector('#promptModal:not(.hide)');
  return { app, window, document, clock, saved, $, dialog, prompts: app.promptManager, settings: app.settingsManager };
}

function fillDialog(ctx, name, content) {
  ctx.$('#promptModal #promptName').value = name;
  ctx.$('#promptModal #promptContent').value = content;
  ctx.$('#promptModal .modal-save-btn').click();
}

const errors = (ctx) => notices(ctx.document).filter((n) => n.type === 'error').map((n) => n.text);
const successes = (ctx) => notices(ctx.document).filter((n) => n.type === 'success').map((n) => n.text);

describe('the prompt dialog', () => {
  it('adds a prompt from the settings section and saves it with the settings record', async () => {
    const ctx = await boot();
    ctx.$('#promptAddBtn').click();
    expect(ctx.$('#promptModal .modal-title').textContent).toBe('新增提示詞');
    ctx.clock.tick(100);
    expect(ctx.document.activeElement.id).toBe('promptName');
    fillDialog(ctx, '  Review ', ' Please review the diff. ');
    expect(successes(ctx)).toEqual(['提示詞已新增']);
    expect(ctx.saved.at(-1).promptSettings.prompts).toEqual([expect.objectContaining({ name: 'Review', content: 'Please review the diff.' })]);
    ctx.clock.tick(300);
    expect(ctx.document.getElementById('promptModal')).toBeNull();
    expect(ctx.$('.prompt-settings-item .prompt-settings-name').textContent).toBe('Review');
  });

  it.each([
    { title: 'a name of blanks', name: '   ', content: 'text', error: '請填寫所有必填欄位' },
    { title: 'a duplicate name', name: 'Existing', content: 'my new text', error: '提示詞名稱已存在' },
  ])('keeps the dialog open with the typed text on $title', async ({ name, content, error }) => {
    const ctx = await boot({ promptSettings: { prompts: [record('p1', { name: 'Existing' })], promptCounter: 1 } });
    ctx.$('#promptAddBtn').click();
    fillDialog(ctx, name, content);
    expect(errors(ctx)).toEqual([error]);
    ctx.clock.tick(1000);
    expect(ctx.dialog()).not.toBeNull();
    expect(ctx.$('#promptModal #promptContent').value).toBe(content);
    expect(ctx.prompts.getAllPrompts()).toHaveLength(1);
  });

  it('edits a prompt in place, showing its name with quotes as stored', async () => {
    const ctx = await boot({ promptSettings: { prompts: [record('p1', { name: 'Say "hi" & <b>', content: 'old' })], promptCounter: 1 } });
    ctx.$('.prompt-settings-item .edit-btn').click();
    expect(ctx.$('#promptModal .modal-title').textContent).toBe('編輯提示詞');
    expect(ctx.$('#promptModal #promptName').value).toBe('Say "hi" & <b>');
    fillDialog(ctx, 'Say "hi" & <b>', 'new');
    expect(ctx.prompts.getPromptById('p1').content).toBe('new');
    expect(successes(ctx)).toEqual(['提示詞已更新']);
  });

  it.each([
    { title: 'Escape', close: (ctx) => ctx.document.dispatchEvent(new ctx.window.KeyboardEvent('keydown', { key: 'Escape' })), closes: true },
    { title: 'the × button', close: (ctx) => ctx.$('#promptModal .modal-close-btn').click(), closes: true },
    { title: 'the cancel button', close: (ctx) => ctx.$('#promptModal .modal-cancel-btn').click(), closes: true },
    { title: 'a click on the backdrop', close: (ctx) => ctx.$('#promptModal').click(), closes: true },
    { title: 'a click inside the dialog box', close: (ctx) => ctx.$('#promptModal .modal-body').click(), closes: false },
  ])('$title closes it: $closes', async ({ close, closes }) => {
    const ctx = await boot();
    ctx.$('#promptAddBtn').click();
    close(ctx);
    ctx.clock.tick(300);
    expect(ctx.document.getElementById('promptModal') === null).toBe(closes);
  });

  it('opened again while the last one fades out, shows one working dialog', async () => {
    const ctx = await boot();
    ctx.$('#promptAddBtn').click();
    ctx.$('#promptModal .modal-cancel-btn').click();
    ctx.clock.tick(100);
    ctx.$('#promptAddBtn').click();
    expect(ctx.document.querySelectorAll('#promptModal')).toHaveLength(1);
    ctx.clock.tick(500);
    expect(ctx.dialog()).not.toBeNull();
    fillDialog(ctx, 'Second try', 'works');
    expect(ctx.prompts.getPromptByName('Second try')).not.toBeNull();
  });
});

describe('the settings section', () => {
  const marked = (ctx) => [...ctx.document.querySelectorAll('.prompt-settings-item.auto-submit-prompt')].map((el) => el.dataset.promptId);
  const options = (ctx) => [...ctx.$('#autoSubmitPromptSelect').options].map((o) => [o.value, o.textContent, o.selected]);

  it('lists prompts in creation order and cuts long contents at 80 characters', async () => {
    const long = 'x'.repeat(81);
    const ctx = await boot({ promptSettings: { prompts: [record('b', { content: long }), record('a', { lastUsedAt: at(5) })] } });
    const items = [...ctx.document.querySelectorAll('.prompt-settings-item')];
    expect(items.map((el) => el.dataset.promptId)).toEqual(['b', 'a']);
    expect(items[0].querySelector('.prompt-settings-content').textContent).toBe(`${'x'.repeat(80)}...`);
    expect(items[0].querySelector('.prompt-settings-meta').textContent).toMatch(/^建立於: \S+ 00:00$/);
    expect(items[1].querySelector('.prompt-settings-meta').textContent).toMatch(/ \| 最近使用: \S+ 00:05$/);
  });

  it('with no prompts shows the empty state and a select holding only its first option', async () => {
    const ctx = await boot();
    expect(ctx.$('#promptSettingsList .empty-state').textContent).toContain('尚未建立任何常用提示詞');
    expect(options(ctx)).toEqual([['', '-- 未選擇 --', true]]);
  });

  it('moves the mark to another prompt and switches auto-submit on with it', async () => {
    const ctx = await boot({
      autoSubmitEnabled: true, autoSubmitPromptId: 'A',
      promptSettings: { prompts: [record('A', { isAutoSubmit: true }), record('B')], promptCounter: 2 },
    });
    expect(marked(ctx)).toEqual(['A']);
    ctx.$('.prompt-settings-item[data-prompt-id="B"] .auto-submit-btn').click();
    expect(marked(ctx)).toEqual(['B']);
    expect(ctx.$('.prompt-settings-item[data-prompt-id="B"] .auto-submit-badge')).not.toBeNull();
    expect(options(ctx)).toEqual([['', '-- 未選擇 --', false], ['A', 'A', false], ['B', 'B', true]]);
    expect(ctx.settings.getAutoSubmitSettings()).toEqual({ enabled: true, timeout: 30, promptId: 'B' });
    expect(successes(ctx)).toEqual(['已設定為自動提交提示詞：B']);
    ctx.$('.prompt-settings-item[data-prompt-id="B"] .auto-submit-btn').click();
    expect(marked(ctx)).toEqual([]);
    expect(ctx.settings.getAutoSubmitSettings()).toEqual({ enabled: false, timeout: 30, promptId: null });
    expect(ctx.$('#autoSubmitToggle').classList.contains('active')).toBe(false);
  });

  // Auto-submit had nothing left to send yet stayed on, its countdown running.
  it('deleting the marked prompt turns auto-submit off everywhere, with a notice', async () => {
    const ctx = await boot({
      autoSubmitEnabled: true, autoSubmitPromptId: 'A', autoSubmitTimeout: 45,
      promptSettings: { prompts: [record('A', { isAutoSubmit: true }), record('B')], promptCounter: 2 },
    });
    ctx.app.runAutoSubmitCheck();
    expect(ctx.app.autoSubmitManager.isEnabled).toBe(true);
    expect(ctx.$('#autoSubmitStatus').className).toBe('auto-submit-status-btn enabled');
    ctx.$('.prompt-settings-item[data-prompt-id="A"] .delete-btn').click();
    expect(ctx.window.confirm).toHaveBeenCalledWith('確定要刪除此提示詞嗎？\n\nA');
    expect(ctx.settings.get('autoSubmitPromptId')).toBeNull();
    expect(ctx.settings.get('autoSubmitEnabled')).toBe(false);
    expect(ctx.$('#autoSubmitToggle').classList.contains('active')).toBe(false);
    expect(ctx.$('#autoSubmitStatus').className).toBe('auto-submit-status-btn disabled');
    expect(ctx.$('#autoSubmitStatus .button-text').textContent).toBe('已停用');
    expect(ctx.app.autoSubmitManager.isEnabled).toBe(false);
    expect(ctx.$('#countdownDisplay').style.display).toBe('none');
    expect(options(ctx).map((o) => o[0])).toEqual(['', 'B']);
    expect(successes(ctx)).toEqual(['提示詞已刪除']);
    expect(notices(ctx.document).filter((n) => n.type === 'warning').map((n) => n.text))
      .toEqual(['已刪除自動提交使用的提示詞，自動提交已關閉']);
    // Nothing submits when the countdown's time would have run out.
    ctx.clock.tick(60000);
    expect(ctx.app.webSocketManager.sent.filter((m) => m.type === 'submit_feedback')).toEqual([]);
    await flush(ctx.clock);
    expect(ctx.saved.at(-1)).toMatchObject({ autoSubmitEnabled: false, autoSubmitPromptId: null });
  });

  it('deleting a prompt not marked for auto-submit leaves auto-submit on', async () => {
    const ctx = await boot({
      autoSubmitEnabled: true, autoSubmitPromptId: 'A',
      promptSettings: { prompts: [record('A', { isAutoSubmit: true }), record('B')], promptCounter: 2 },
    });
    ctx.$('.prompt-settings-item[data-prompt-id="B"] .delete-btn').click();
    expect(ctx.settings.get('autoSubmitEnabled')).toBe(true);
    expect(ctx.settings.get('autoSubmitPromptId')).toBe('A');
    expect(notices(ctx.document).filter((n) => n.type === 'warning')).toEqual([]);
  });

  it('choosing in the auto-submit select marks that prompt; a stale choice keeps the current mark', async () => {
    const ctx = await boot({ promptSettings: { prompts: [record('A', { isAutoSubmit: true }), record('B')], promptCounter: 2 } });
    expect(ctx.settings.get('autoSubmitPromptId')).toBe('A');
    const select = ctx.$('#autoSubmitPromptSelect');
    select.value = 'B';
    select.dispatchEvent(new ctx.window.Event('change'));
    expect(marked(ctx)).toEqual(['B']);
    expect(ctx.settings.get('autoSubmitPromptId')).toBe('B');
    const stale = ctx.document.createElement('option');
    stale.value = 'gone';
    select.appendChild(stale);
    select.value = 'gone';
    select.dispatchEvent(new ctx.window.Event('change'));
    expect(errors(ctx)).toEqual(['找不到指定的提示詞']);
    expect(marked(ctx)).toEqual(['B']);
    expect(ctx.settings.get('autoSubmitPromptId')).toBe('B');
    expect(select.value).toBe('B');
  });

  it('follows a change of language', async () => {
    const ctx = await boot({ promptSettings: { prompts: [record('A')], lastUsedPromptId: 'A' } });
    ctx.settings.set('language', 'en');
    expect(ctx.$('.prompt-management-section .section-title').textContent).toBe('📝 Saved prompts');
    expect(ctx.$('.prompt-settings-item .edit-btn').textContent).toBe('Edit');
    expect(ctx.$('.select-prompt-btn .button-text').textContent).toBe('Saved prompts');
    expect(ctx.$('.last-prompt-btn').title).toBe('Insert the last prompt: A');
  });
});

describe('auto-submit with a marked prompt', () => {
  it('starts counting once a prompt is marked, and submits its content when the time is up', async () => {
    const ctx = await boot({ autoSubmitTimeout: 5, promptSettings: { prompts: [record('A', { content: 'Carry on.' })] } });
    ctx.app.uiManager.setFeedbackState('waiting_for_feedback');
    ctx.app.runAutoSubmitCheck();
    expect(ctx.app.autoSubmitManager.isEnabled).toBe(false);
    ctx.$('.prompt-settings-item[data-prompt-id="A"] .auto-submit-btn').click();
    expect(ctx.$('#countdownTimer').textContent).toBe('00:05');
    ctx.clock.tick(5000);
    expect(ctx.app.webSocketManager.sent).toEqual([expect.objectContaining({ type: 'submit_feedback', feedback: 'Carry on.' })]);
    expect(ctx.prompts.getLastUsedPrompt().id).toBe('A');
  });

  it('a start-up check keeps the countdown of a prompt marked in an earlier window', async () => {
    const ctx = await boot({
      autoSubmitEnabled: true, autoSubmitPromptId: 'A', autoSubmitTimeout: 9,
      promptSettings: { prompts: [record('A', { isAutoSubmit: true })] },
    });
    ctx.app.uiManager.setFeedbackState('waiting_for_feedback');
    ctx.app.runAutoSubmitCheck();
    expect(ctx.app.autoSubmitManager.currentPromptId).toBe('A');
    expect(ctx.$('#countdownTimer').textContent).toBe('00:09');
  });
});

describe('the input buttons', () => {
  const field = (ctx) => ctx.$('#combinedFeedbackText');
  const selectButton = (ctx) => ctx.$('.select-prompt-btn');
  const lastButton = (ctx) => ctx.$('.last-prompt-btn');

  it.each([
    { title: 'an empty field takes the prompt alone', text: '', caret: 0, value: 'P', at: 1 },
    { title: 'a field of blanks is replaced', text: '  \n ', caret: 4, value: 'P', at: 1 },
    { title: 'the caret at the end of a line adds two newlines', text: 'Hello', caret: 5, value: 'Hello\n\nP', at: 8 },
    { title: 'the caret right after a newline adds none', text: 'Hello\nWorld', caret: 6, value: 'Hello\nPWorld', at: 7 },
    { title: 'the caret at the start adds none', text: 'Hello', caret: 0, value: 'PHello', at: 1 },
    { title: 'a selection is kept after the prompt', text: 'keep this word', caret: 10, end: 14, value: 'keep this \n\nPword', at: 13 },
  ])('$title', async ({ text, caret, end, value, at: expectedCaret }) => {
    // The shortcut works before the settings tab has ever been opened.
    const ctx = await boot({ promptSettings: { prompts: [record('A', { content: 'P' })], lastUsedPromptId: 'A' } }, { openSettings: false });
    const input = vi.fn();
    ctx.$('#combinedFeedbackText').parentNode.addEventListener('input', input);
    field(ctx).value = text;
    field(ctx).setSelectionRange(caret, end ?? caret);
    lastButton(ctx).click();
    expect(field(ctx).value).toBe(value);
    expect([field(ctx).selectionStart, field(ctx).selectionEnd]).toEqual([expectedCaret, expectedCaret]);
    expect(ctx.document.activeElement).toBe(field(ctx));
    expect(input).toHaveBeenCalledTimes(1);
    expect(successes(ctx)).toEqual(['已套用上次使用的提示詞']);
  });

  it('follow the library: disabled while empty, the last-prompt button until a prompt is used and after it is deleted', async () => {
    const ctx = await boot();
    expect([selectButton(ctx).disabled, lastButton(ctx).disabled]).toEqual([true, true]);
    expect([selectButton(ctx).title, lastButton(ctx).title]).toEqual(['尚無常用提示詞', '尚無最近使用的提示詞']);
    const prompt = ctx.prompts.addPrompt('Ship', 'Ship it.');
    expect([selectButton(ctx).disabled, lastButton(ctx).disabled]).toEqual([false, true]);
    expect(selectButton(ctx).title).toBe('選擇常用提示詞 (1 個可用)');
    ctx.prompts.usePrompt(prompt.id);
    expect(lastButton(ctx).disabled).toBe(false);
    expect(lastButton(ctx).title).toBe('使用上次提示詞：Ship');
    ctx.$('.prompt-settings-item .delete-btn').click();
    expect([selectButton(ctx).disabled, lastButton(ctx).disabled]).toEqual([true, true]);
  });

  it('the last-prompt button used twice inserts twice and refreshes the time of use', async () => {
    const ctx = await boot({ promptSettings: { prompts: [record('A', { content: 'Again.', lastUsedAt: at(-60) })], lastUsedPromptId: 'A' } });
    lastButton(ctx).click();
    const first = Date.parse(ctx.prompts.getPromptById('A').lastUsedAt);
    ctx.clock.tick(60000);
    lastButton(ctx).click();
    expect(field(ctx).value).toBe('Again.\n\nAgain.');
    const second = new Date(first + 60000).toISOString();
    expect(ctx.prompts.getPromptById('A').lastUsedAt).toBe(second);
    await flush(ctx.clock);
    expect(ctx.saved.at(-1).promptSettings.prompts[0].lastUsedAt).toBe(second);
  });

  it('the select button offers the library sorted by use and inserts the chosen prompt', async () => {
    const ctx = await boot({ promptSettings: { prompts: [record('old', { createdAt: at(-9) }), record('used', { lastUsedAt: at(-1) }), record('new', { createdAt: at(3) })] } });
    field(ctx).value = 'Draft';
    selectButton(ctx).click();
    expect(ctx.$('#promptModal .modal-title').textContent).toBe('選擇常用提示詞');
    const names = [...ctx.document.querySelectorAll('#promptModal .prompt-item-name')].map((el) => el.textContent);
    expect(names).toEqual(['used', 'new', 'old']);
    expect(ctx.$('#promptModal .prompt-item[data-prompt-id="used"] .prompt-item-used').textContent).toMatch(/^最近使用：/);
    ctx.$('#promptModal .prompt-item[data-prompt-id="new"] .prompt-item-content').click();
    expect(field(ctx).value).toBe('Draft\n\nnew text');
    expect(ctx.prompts.getLastUsedPrompt().id).toBe('new');
    expect(successes(ctx)).toEqual(['已套用提示詞：new']);
  });

  it('the selection dialog can be used from the keyboard: the first prompt has the focus, Enter chooses', async () => {
    const ctx = await boot({ promptSettings: { prompts: [record('A', { lastUsedAt: at(-1) }), record('B')] } });
    selectButton(ctx).click();
    ctx.clock.tick(100);
    const focused = ctx.document.activeElement;
    expect(focused.dataset.promptId).toBe('A');
    focused.dispatchEvent(new ctx.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(field(ctx).value).toBe('A text');
    ctx.clock.tick(300);
    expect(ctx.document.getElementById('promptModal')).toBeNull();
  });

  it('reports a prompt deleted while the dialog was open and inserts nothing', async () => {
    const ctx = await boot({ promptSettings: { prompts: [record('A'), record('B')] } });
    selectButton(ctx).click();
    ctx.prompts.deletePrompt('A');
    ctx.$('#promptModal .prompt-item[data-prompt-id="A"]').click();
    expect(errors(ctx)).toEqual(['找不到指定的提示詞']);
    expect(field(ctx).value).toBe('');
  });

  it('with no localisation manager uses the built-in texts', async () => {
    const ctx = await boot();
    delete ctx.window.i18nManager;
    ctx.app.promptInputButtons.updateButtonStates();
    expect(selectButton(ctx).title).toBe('尚無常用提示詞');
    selectButton(ctx).disabled = false;
    selectButton(ctx).click();
    expect(errors(ctx)).toEqual(['尚無常用提示詞，請先在設定中新增']);
  });
});

// A reset used to replace the record with the defaults, which hold no
// prompts and no sounds: the views still listed them until the next start
// found them gone. Now the content stays and every view shows the new record.
describe('resetting the settings', () => {
  it('keeps the prompts and custom sounds and shows the new record in every view at once', async () => {
    const bell = { id: 'audio_1', name: 'Bell', data: 'UklGRg==', mimeType: 'audio/wav', createdAt: at(0) };
    const ctx = await boot({
      layoutMode: 'combined-horizontal', language: 'en', autoSubmitEnabled: true, autoSubmitPromptId: 'A',
      autoSubmitTimeout: 45, sessionTimeoutEnabled: true, sessionTimeoutSeconds: 600, commandOnNewSession: 'ls',
      audioNotificationEnabled: true, selectedAudioId: 'audio_1', customAudios: [bell],
      promptSettings: { prompts: [record('A', { isAutoSubmit: true }), record('B')], promptCounter: 2 },
    });
    const defaultLanguage = ctx.settings.defaultSettings.language;
    expect(defaultLanguage).not.toBe('en');
    ctx.app.runAutoSubmitCheck();
    expect(ctx.app.autoSubmitManager.isEnabled).toBe(true);
    ctx.$('#resetSettingsBtn').click();
    await flush(ctx.clock);

    const stored = ctx.saved.at(-1);
    expect(stored.promptSettings.prompts.map((p) => [p.id, p.isAutoSubmit])).toEqual([['A', false], ['B', false]]);
    expect(stored.customAudios).toEqual([bell]);
    expect(stored).toMatchObject({
      layoutMode: 'combined-vertical', language: defaultLanguage, autoSubmitEnabled: false, autoSubmitPromptId: null,
      selectedAudioId: 'default-beep', audioNotificationEnabled: false, sessionTimeoutEnabled: false, commandOnNewSession: '',
    });
    // Prompts: both listed, none marked, nothing chosen for auto-submit.
    expect([...ctx.document.querySelectorAll('.prompt-settings-item')].map((item) => item.getAttribute('data-prompt-id'))).toEqual(['A', 'B']);
    expect(ctx.document.querySelectorAll('.prompt-settings-item.auto-submit-prompt')).toHaveLength(0);
    expect(ctx.$('#autoSubmitPromptSelect').value).toBe('');
    // The running countdown stopped and the status says so.
    expect(ctx.app.autoSubmitManager.isEnabled).toBe(false);
    expect(ctx.$('#countdownDisplay').style.display).toBe('none');
    expect(ctx.$('#autoSubmitStatus').className).toBe('auto-submit-status-btn disabled');
    // Sounds: the custom one still listed, the choice back to the default.
    expect([...ctx.document.querySelectorAll('.audio-custom-item')].map((item) => item.getAttribute('data-audio-id'))).toEqual(['audio_1']);
    expect(ctx.app.audioManager.selectedAudioId).toBe('default-beep');
    expect(ctx.app.audioManager.enabled).toBe(false);
    // Language, layout and commands.
    expect(ctx.$('#settingsLanguageSelect').value).toBe(defaultLanguage);
    expect(ctx.window.i18nManager.getCurrentLanguage()).toBe(defaultLanguage);
    expect(ctx.document.documentElement.getAttribute('lang')).toBe(defaultLanguage);
    expect(ctx.document.body.className).toBe('layout-combined-vertical');
    expect(ctx.$('#commandOnNewSession').value).toBe('');
    // The backend's session timeout follows.
    expect(ctx.app.webSocketManager.sent).toContainEqual({ type: 'update_timeout_settings', settings: { enabled: false, seconds: 3600 } });
  });
});
