import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { loadClient } from './support/load-client.mjs';

const SCRIPTS = ['js/modules/utils.js', 'js/modules/constants/message-codes.js'];

describe('Utils', () => {
  let client;
  let Utils;
  beforeEach(() => {
    client = loadClient({ scripts: SCRIPTS });
    client.document.body.innerHTML = '';
    Utils = client.window.Lumeno.Utils;
  });
  afterEach(() => client.close());

  const notices = () => [...client.document.querySelectorAll('.message')];

  describe('showMessage', () => {
    it.each([
      { title: 'info uses the success colour', args: ['hello', 'info'], kind: 'info', variable: '--success-color' },
      { title: 'no type means info', args: ['hello'], kind: 'info', variable: '--success-color' },
      { title: 'warning', args: ['hello', 'warning'], kind: 'warning', variable: '--warning-color' },
      { title: 'error', args: ['hello', 'error'], kind: 'error', variable: '--error-color' },
    ])('$title', ({ args, kind, variable }) => {
      Utils.showMessage(...args);
      const [notice] = notices();
      expect(notice.className).toBe(`message message-${kind}`);
      expect(notice.style.background).toBe(`var(${variable}, #4CAF50)`);
      expect(notice.style.position).toBe('fixed');
    });

    it('shows markup as plain text and removes the notice after its duration and fade', () => {
      Utils.showMessage('<img src=x onerror=alert(1)>', 'info', 1000);
      const [notice] = notices();
      expect(notice.textContent).toBe('<img src=x onerror=alert(1)>');
      expect(notice.children).toHaveLength(0);
      client.clock.tick(1000);
      expect(notice.style.opacity).toBe('0');
      expect(notices()).toHaveLength(1);
      client.clock.tick(300);
      expect(notices()).toHaveLength(0);
    });

    describe('several at once', () => {
      // jsdom lays nothing out: a 100 px header and notices 40 px high.
      beforeEach(() => {
        const { document, window } = client;
        const header = document.createElement('header');
        header.className = 'header';
        header.getBoundingClientRect = () => ({ top: 0, bottom: 100, left: 0, right: 1200, height: 100, width: 1200 });
        document.body.append(header);
        Object.defineProperty(window.HTMLElement.prototype, 'offsetHeight', { configurable: true, get: () => 40 });
      });
      afterEach(() => { delete client.window.HTMLElement.prototype.offsetHeight; });

      const placed = () => notices().map((n) => [n.textContent, n.style.top]);

      it('stack below the header, oldest on top, and close up as each one leaves after its own time', () => {
        Utils.showMessage('first', 'info', 1000);
        Utils.showMessage('second', 'error', 3000);
        Utils.showMessage('third', 'warning', 2000);
        // 100 px header + 8 px gap, then one 40 px notice and a gap apiece.
        expect(placed()).toEqual([['first', '108px'], ['second', '156px'], ['third', '204px']]);

        client.clock.tick(1300);
        expect(placed()).toEqual([['second', '108px'], ['third', '156px']]);
        client.clock.tick(1000);
        expect(placed()).toEqual([['second', '108px']]);
        client.clock.tick(1000);
        expect(placed()).toEqual([]);
      });

      it('more than fit above the action bar at once: the oldest give way', () => {
        const bar = client.document.createElement('footer');
        bar.className = 'footer-actions';
        // 100 px header, bar from 300 px: room for four 40 px notices.
        bar.getBoundingClientRect = () => ({ top: 300, bottom: 380, left: 0, right: 1200, height: 80, width: 1200 });
        client.document.body.append(bar);
        for (const text of ['1', '2', '3', '4', '5', '6']) Utils.showMessage(text, 'info', 1000);
        expect(placed()).toEqual([['3', '108px'], ['4', '156px'], ['5', '204px'], ['6', '252px']]);
        client.clock.tick(1300);
        expect(placed()).toEqual([]);
      });

      it('an error is never the one that gives way: the oldest other notices do', () => {
        const bar = client.document.createElement('footer');
        bar.className = 'footer-actions';
        bar.getBoundingClientRect = () => ({ top: 300, bottom: 380, left: 0, right: 1200, height: 80, width: 1200 });
        client.document.body.append(bar);
        Utils.showMessage('refused', 'error', 5000);
        for (const text of ['1', '2', '3', '4', '5']) Utils.showMessage(text, 'info', 1000);
        expect(placed()).toEqual([['refused', '108px'], ['3', '156px'], ['4', '204px'], ['5', '252px']]);
        client.clock.tick(1300);
        expect(placed()).toEqual([['refused', '108px']]);
      });

      it('a notice fading out keeps its place until it is gone', () => {
        Utils.showMessage('first', 'info', 1000);
        client.clock.tick(1100);
        Utils.showMessage('second', 'info', 1000);
        expect(notices()[0].style.opacity).toBe('0');
        expect(placed()).toEqual([['first', '108px'], ['second', '156px']]);
        client.clock.tick(200);
        expect(placed()).toEqual([['second', '108px']]);
      });
    });

    it('takes the kind of a message object from its severity, over the type argument', () => {
      const { createErrorMessage } = client.window.Lumeno.Constants;
      Utils.showMessage(createErrorMessage('settings.saveFailed'), 'success');
      expect(notices()[0].className).toBe('message message-error');
      expect(notices()[0].textContent).toBe('Save failed');
    });

    it('translates a message object through the localisation manager when there is one', () => {
      client.window.i18nManager = { t: (key, params) => `${key}:${params.n}` };
      Utils.showMessage({ code: 'session.created', params: { n: 3 } });
      expect(notices()[0].textContent).toBe('session.created:3');
      expect(notices()[0].className).toBe('message message-info');
    });

    it('uses "System message" for an unknown code without a localisation manager', () => {
      Utils.showMessage({ code: 'no.such.code', severity: 'warning' });
      expect(notices()[0].textContent).toBe('System message');
      expect(notices()[0].className).toBe('message message-warning');
    });
  });

  it.each([
    { path: undefined, expected: { truncated: '', isTruncated: false } },
    { path: '', expected: { truncated: '', isTruncated: false } },
    // 39 characters: short enough, kept with its slashes
    { path: '/Users/someone/projects/brenvar/src/abc', expected: { truncated: '/Users/someone/projects/brenvar/src/abc', isTruncated: false } },
    // 41 characters, four components
    { path: '/Users/someone-long/projects/brenvar/x.js', expected: { truncated: '...\\brenvar\\x.js', isTruncated: true } },
    { path: 'C:\\Users\\someone\\projects\\brenvar\\web\\static', expected: { truncated: '...\\web\\static', isTruncated: true } },
    // long but only two components: backslash form, not truncated
    { path: '/a-very-long-directory-name-for-testing/another-long-name', expected: { truncated: 'a-very-long-directory-name-for-testing\\another-long-name', isTruncated: false } },
  ])('truncatePathFromRight($path)', ({ path, expected }) => {
    expect(Utils.truncatePathFromRight(path)).toEqual(expected);
  });

  it('honours maxLevels and maxLength', () => {
    expect(Utils.truncatePathFromRight('/a/b/c/d', 3, 5)).toEqual({ truncated: '...\\b\\c\\d', isTruncated: true });
  });

  it.each([
    [0, '0 Bytes'],
    [500, '500 Bytes'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1048576, '1 MB'],
    [1234567, '1.18 MB'],
    [5 * 1024 ** 3, '5 GB'],
    [2 * 1024 ** 4, '2048 GB'],
  ])('formatFileSize(%s) is %s', (bytes, text) => {
    expect(Utils.formatFileSize(bytes)).toBe(text);
  });

  it.each([
    ['a & b < c > d "e"', 'a &amp; b &lt; c &gt; d &quot;e&quot;'],
    ['plain', 'plain'],
    [42, 42],
    [null, null],
  ])('escapeHtml(%j)', (input, output) => {
    expect(Utils.escapeHtml(input)).toBe(output);
  });

  it('safeJsonParse returns the default and warns on invalid text', () => {
    expect(Utils.safeJsonParse('{"a":1}', null)).toEqual({ a: 1 });
    expect(Utils.safeJsonParse('{oops', 'default')).toBe('default');
    expect(client.consoleMessages.some((m) => m.level === 'warn' && m.text.includes('JSON 解析失敗:'))).toBe(true);
  });

  it('safeQuerySelector gives null for an invalid selector', () => {
    expect(Utils.safeQuerySelector('###')).toBeNull();
    expect(Utils.safeQuerySelector('body')).toBe(client.document.body);
  });

  it('deepClone copies nested data and dates but shares functions', () => {
    const fn = () => 1;
    const source = { list: [1, { x: 2 }], when: new client.window.Date(5), fn, nothing: null };
    const copy = Utils.deepClone(source);
    expect(copy).toEqual(source);
    expect(copy.list).not.toBe(source.list);
    expect(copy.list[1]).not.toBe(source.list[1]);
    expect(copy.when).not.toBe(source.when);
    expect(copy.when.getTime()).toBe(5);
    expect(copy.fn).toBe(fn);
  });

  describe('copyToClipboard', () => {
    function setClipboard(clipboard) {
      Object.defineProperty(client.window.navigator, 'clipboard', { value: clipboard, configurable: true });
    }

    it('uses the clipboard API and shows the success notice', async () => {
      const written = [];
      setClipboard({ writeText: async (text) => { written.push(text); } });
      await expect(Utils.copyToClipboard('abc')).resolves.toBe(true);
      expect(written).toEqual(['abc']);
      expect(notices()[0].textContent).toBe('已複製到剪貼板');
    });

    it('falls back to the copy command when the clipboard API refuses', async () => {
      setClipboard({ writeText: async () => { throw new Error('denied'); } });
      let copied = null;
      client.document.execCommand = (command) => {
        copied = client.document.querySelector('textarea').value;
        return command === 'copy';
      };
      await expect(Utils.copyToClipboard('xyz', 'done')).resolves.toBe(true);
      expect(copied).toBe('xyz');
      expect(client.document.querySelector('textarea')).toBeNull();
      expect(notices()[0].textContent).toBe('done');
    });

    it('reports failure when no way of copying works', async () => {
      setClipboard(undefined);
      client.document.execCommand = () => false;
      await expect(Utils.copyToClipboard('xyz')).resolves.toBe(false);
      expect(notices()[0].textContent).toBe('複製失敗');
      expect(notices()[0].className).toBe('message message-error');
    });
  });

  it.each([0.123456789012, 0.5, 0])('generateId joins prefix, time and nine base-36 characters (random %s)', (random) => {
    client.window.Math.random = () => random;
    expect(Utils.generateId('tab')).toMatch(new RegExp(`^tab_${Date.UTC(2026, 0, 1)}_[0-9a-z]{9}$`));
    expect(Utils.generateId()).toMatch(/^id_\d+_[0-9a-z]{9}$/);
  });

  it('feature tests report what the window offers', () => {
    expect(Utils.isLocalStorageSupported()).toBe(true);
    expect(Utils.isWebSocketSupported()).toBe(typeof client.window.WebSocket !== 'undefined');
  });
});

// The lookup every module shares, against the real localisation manager.
describe('Utils.translate', () => {
  const DOCUMENT = { greet: { plain: 'Hello', named: 'Hi {name}, {name}!', counted: '{count} files', empty: '' } };
  let client;
  afterEach(() => client.close());

  function translate({ manager }, ...args) {
    client = loadClient({ scripts: ['js/modules/utils.js', 'js/i18n.js'] });
    const { window } = client;
    if (manager) {
      window.i18nManager.translations = { en: DOCUMENT };
      window.i18nManager.currentLanguage = 'en';
    } else {
      delete window.i18nManager;
    }
    return window.Lumeno.Utils.translate(...args);
  }

  it.each([
    { title: 'a translated key', manager: true, args: ['greet.plain', '你好'], text: 'Hello' },
    { title: 'a missing key, with a fallback', manager: true, args: ['greet.none', '你好'], text: '你好' },
    { title: 'a missing key, without a fallback', manager: true, args: ['greet.none'], text: 'greet.none' },
    { title: 'an empty translation', manager: true, args: ['greet.empty', '空'], text: '空' },
    { title: 'a group, not a text', manager: true, args: ['greet', '問候'], text: '問候' },
    { title: 'params in the translation, each occurrence', manager: true,
      args: ['greet.named', '嗨 {name}', { name: 'Ann' }], text: 'Hi Ann, Ann!' },
    { title: 'params in the fallback of a missing key', manager: true,
      args: ['greet.none', '嗨 {name}，{name}', { name: 'Ann' }], text: '嗨 Ann，Ann' },
    { title: 'a number as a param', manager: true, args: ['greet.counted', '{count} 個', { count: 3 }], text: '3 files' },
    { title: 'a value that looks like a placeholder is put in once', manager: true,
      args: ['greet.named', '', { name: '{name}' }], text: 'Hi {name}, {name}!' },
    { title: 'no manager: the fallback', manager: false, args: ['greet.plain', '你好'], text: '你好' },
    { title: 'no manager: params in the fallback', manager: false,
      args: ['greet.named', '嗨 {name} ({count})', { name: '{count}', count: 2 }], text: '嗨 {count} (2)' },
    { title: 'no manager and no fallback: the key', manager: false, args: ['greet.plain'], text: 'greet.plain' },
  ])('$title', ({ manager, args, text }) => {
    expect(translate({ manager }, ...args)).toBe(text);
  });
});
