// The backend countdown on the real main page: bar, seconds, progress, the
// urgent and expired styles, and the one `user_typing` that takes the answer
// back from the backend.
import { afterEach, describe, expect, it } from 'vitest';
import { fakeWebSocketManager, translationDocument } from './support/feedback-app.mjs';
import { loadClient } from './support/load-client.mjs';

let client;
afterEach(() => client?.close());

function setup({ lang = 'zh-TW' } = {}) {
  client = loadClient();
  const { window, document } = client;
  window.i18nManager.translations = { [lang]: translationDocument(lang) };
  window.i18nManager.currentLanguage = lang;
  const ws = fakeWebSocketManager();
  const manager = new window.Lumeno.CountdownManager({ websocketManager: ws });
  // jsdom is still parsing here; the manager binds the text area once it is done.
  expect(document.readyState).toBe('loading');
  document.dispatchEvent(new window.Event('DOMContentLoaded'));
  const $ = (id) => document.getElementById(id);
  const fire = (name, detail) => document.dispatchEvent(new window.CustomEvent(name, { detail }));
  const bar = () => ({
    shown: $('countdownContainer').style.display,
    seconds: $('countdownSeconds').textContent,
    width: $('countdownProgress').style.width,
    urgent: $('countdownContainer').classList.contains('urgent'),
    expired: $('countdownContainer').classList.contains('expired'),
    text: $('countdownText').textContent,
  });
  return { ...client, ws, manager, $, fire, bar };
}

describe('backend countdown', () => {
  it('counts 10 s down, turns urgent at 5 and shows the expired state at 0', () => {
    const { clock, fire, bar, manager } = setup();
    fire('countdown_start', { seconds: 10 });
    expect(bar()).toEqual({ shown: 'flex', seconds: '10', width: '100%', urgent: false, expired: false, text: '將自動回覆，剩餘' });
    clock.tick(4000);
    expect(bar()).toMatchObject({ seconds: '6', width: '60%', urgent: false });
    clock.tick(1000);
    expect(bar()).toMatchObject({ seconds: '5', width: '50%', urgent: true });
    clock.tick(5000);
    expect(bar()).toEqual({ shown: 'flex', seconds: '0', width: '0%', urgent: false, expired: true, text: '✅ 已自動回覆' });
    expect(manager.isActive).toBe(false);
    clock.tick(5000);
    expect(bar().seconds).toBe('0');
  });

  // The expired line once stayed on through the next countdown.
  it('restores its text line and drops the expired style when a new countdown follows an expiry', () => {
    const { clock, fire, bar, $ } = setup({ lang: 'en' });
    fire('countdown_start', { seconds: 3 });
    clock.tick(1000);
    fire('countdown_expired'); // the backend's word comes before the page's own 0
    expect(bar()).toMatchObject({ expired: true, seconds: '0', width: '0%', text: '✅ Answered automatically' });
    expect($('countdownText').getAttribute('data-i18n')).toBe('countdown.autoReplied');
    fire('countdown_start', { seconds: 20 });
    expect(bar()).toEqual({ shown: 'flex', seconds: '20', width: '100%', urgent: false, expired: false, text: 'Automatic reply in' });
    expect($('countdownText').getAttribute('data-i18n')).toBe('countdown.autoReplyIn');
    clock.tick(1000);
    expect(bar().seconds).toBe('19');
  });

  it.each([
    { title: 'zero seconds', detail: { seconds: 0 } },
    { title: 'no seconds', detail: {} },
    { title: 'seconds as text', detail: { seconds: '10' } },
  ])('starts nothing for $title', ({ detail }) => {
    const { fire, bar, manager } = setup();
    fire('countdown_start', detail);
    expect(bar().shown).toBe('none');
    expect(manager.isActive).toBe(false);
  });

  it('sends one user_typing on focus or input, hides the bar and shows the agent button', () => {
    const { window, clock, ws, fire, bar, $ } = setup();
    $('agentReplyBtn').style.display = 'none';
    fire('countdown_start', { seconds: 30 });
    clock.tick(2000);
    const textarea = $('combinedFeedbackText');
    textarea.dispatchEvent(new window.Event('focus'));
    textarea.dispatchEvent(new window.Event('input'));
    textarea.dispatchEvent(new window.Event('input'));
    expect(ws.sent).toEqual([{ type: 'user_typing' }]);
    expect(bar().shown).toBe('none');
    expect($('agentReplyBtn').style.display).toBe('');
    clock.tick(60000);
    expect(bar().seconds).toBe('28');

    // A later countdown may be taken back once more; none running sends nothing.
    fire('countdown_start', { seconds: 30 });
    textarea.dispatchEvent(new window.Event('input'));
    fire('countdown_stop');
    textarea.dispatchEvent(new window.Event('input'));
    expect(ws.sent).toEqual([{ type: 'user_typing' }, { type: 'user_typing' }]);
  });

  it('stops and hides on countdown_stop, and sends nothing after an expiry', () => {
    const { window, clock, ws, fire, bar, $ } = setup();
    fire('countdown_start', { seconds: 8 });
    clock.tick(4000);
    fire('countdown_stop');
    expect(bar()).toMatchObject({ shown: 'none', urgent: false });
    clock.tick(10000);
    expect(bar().seconds).toBe('4');
    fire('countdown_start', { seconds: 2 });
    clock.tick(2000);
    $('combinedFeedbackText').dispatchEvent(new window.Event('input'));
    expect(ws.sent).toEqual([]);
  });
});
