// Every localisation key that a client script or the main page uses must have
// a text in every language document; a missing one shows up as a raw key.
import { describe, expect, it } from 'vitest';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { mainPagePath, projectRoot, staticDir } from './support/load-client.mjs';

const LANGUAGES = ['zh-TW', 'zh-CN', 'en'];
const localesDir = join(projectRoot, 'web/locales');
const scriptsDir = join(staticDir, 'js');

// Top-level groups of the translation documents. A quoted dotted text whose
// first segment is one of these is a key; other dotted texts (file names,
// CSS selectors, property paths) are not.
const GROUPS = new Set([
  'about', 'agent', 'app', 'aria', 'audio', 'autoSubmit', 'buttons', 'commands', 'commandStatus',
  'connectionMonitor', 'countdown', 'dynamic', 'error', 'feedback', 'file', 'fileUpload',
  'notification', 'prompt', 'prompts', 'session', 'sessionHistory', 'sessionManagement',
  'sessionTimeout', 'settings', 'settingsUI', 'status', 'summary', 'system', 'tabs', 'timeUnits', 'utils',
]);
const KEY = /^([a-z][A-Za-z0-9]*)(\.[A-Za-z0-9_]+)+$/;
const NOT_KEYS = /\.(js|css|json|html|png|svg|ico)$/;

function isKey(text) {
  const match = KEY.exec(text);
  return !!match && GROUPS.has(match[1]) && !NOT_KEYS.test(text);
}

function scriptFiles(dir = scriptsDir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === 'vendor' ? [] : scriptFiles(path);
    return name.endsWith('.js') ? [path] : [];
  });
}

/** Keys quoted in one script: every string literal that names a key. */
export function keysInScript(source) {
  const keys = new Set();
  for (const match of source.matchAll(/(['"])((?:(?!\1)[^\\\n])+)\1/g)) {
    if (isKey(match[2])) keys.add(match[2]);
  }
  return keys;
}

/** Keys of the page's data-i18n, data-i18n-placeholder, -title and -aria-label attributes. */
export function keysInPage(html) {
  return new Set([...html.matchAll(/\sdata-i18n(?:-placeholder|-title|-aria-label)?="([^"]+)"/g)].map((m) => m[1]));
}

function lookup(document, key) {
  return key.split('.').reduce((node, part) => (node && typeof node === 'object' ? node[part] : undefined), document);
}

function placeholders(text) {
  return [...String(text).matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
}

function usedKeys() {
  const uses = new Map();
  const note = (key, where) => uses.set(key, [...(uses.get(key) ?? []), where]);
  for (const file of scriptFiles()) {
    for (const key of keysInScript(readFileSync(file, 'utf8'))) note(key, relative(projectRoot, file));
  }
  for (const key of keysInPage(readFileSync(mainPagePath, 'utf8'))) note(key, 'web/page/index.html');
  return uses;
}

const documents = Object.fromEntries(LANGUAGES.map((lang) => [lang, JSON.parse(readFileSync(join(localesDir, `${lang}.json`), 'utf8'))]));

describe('key scanner', () => {
  it.each([
    { title: 'a lookup with fallback', source: "t('feedback.sendFailed', '發送失敗')", keys: ['feedback.sendFailed'] },
    { title: 'double quotes and a status table row', source: 'x = ["status.error", "錯誤"]', keys: ['status.error'] },
    { title: 'file names and unknown groups', source: "load('js/app.js'); css('.tab-button.active'); q('foo.bar')", keys: [] },
    { title: 'a key prefix completed at run time', source: "t('sessionHistory.userMessages.privacyDescription.' + level)", keys: [] },
  ])('finds keys in $title', ({ source, keys }) => {
    expect([...keysInScript(source)]).toEqual(keys);
  });

  it('finds every data-i18n attribute form of the page', () => {
    const html = '<p data-i18n="a.b"></p><input data-i18n-placeholder="c.d" data-i18n-title="e.f" data-i18n-aria-label="g.h">';
    expect([...keysInPage(html)]).toEqual(['a.b', 'c.d', 'e.f', 'g.h']);
  });
});

describe('translation documents', () => {
  const uses = usedKeys();

  it('exist for every language, with the page and scripts using some keys', () => {
    expect(uses.size).toBeGreaterThan(0);
    for (const lang of LANGUAGES) expect(Object.keys(documents[lang]).length).toBeGreaterThan(0);
  });

  it.each(LANGUAGES)('%s has a text for every key the scripts and the page use', (lang) => {
    const missing = [...uses.keys()]
      .filter((key) => typeof lookup(documents[lang], key) !== 'string' || lookup(documents[lang], key) === '')
      .sort()
      .map((key) => `${key}  (used in ${uses.get(key).join(', ')})`);
    expect(missing, `keys without a ${lang} text`).toEqual([]);
  });

  it.each(LANGUAGES.filter((lang) => lang !== 'zh-TW'))('%s keeps the placeholders of every zh-TW text', (lang) => {
    const differing = [...uses.keys()].filter((key) => {
      const base = lookup(documents['zh-TW'], key);
      const other = lookup(documents[lang], key);
      return typeof base === 'string' && typeof other === 'string'
        && placeholders(base).join() !== placeholders(other).join();
    });
    expect(differing).toEqual([]);
  });
});

// Han characters our Simplified texts use and our Traditional texts never do.
// The set comes from the documents themselves, so it judges every zh-TW text
// written elsewhere: the page's built-in texts and the scripts' fallbacks,
// which a zh-TW page shows before (or without) its translations.
function leaves(node, out = []) {
  if (typeof node === 'string') out.push(node);
  else if (node && typeof node === 'object') Object.values(node).forEach((child) => leaves(child, out));
  return out;
}
const traditionalChars = new Set(leaves(documents['zh-TW']).join(''));
export const simplifiedOnly = new Set([...leaves(documents['zh-CN']).join('')]
  .filter((c) => /\p{Script=Han}/u.test(c) && !traditionalChars.has(c)));
const simplifiedIn = (text) => [...text].filter((c) => simplifiedOnly.has(c)).join('');

/** The built-in (Traditional) texts of lookups: t('key', 'text'), and ['key', 'text'] pairs of text tables. */
export function fallbacksInScript(source) {
  const quoted = String.raw`'((?:[^'\\\n]|\\.)*)'`;
  const call = new RegExp(String.raw`(?:\b(?:t|text|said|translate|md|field)\(|\[)\s*'[a-zA-Z][\w.]*'\s*,\s*` + quoted, 'g');
  return [...source.matchAll(call)].map((m) => m[1]);
}

describe('zh-TW texts outside the translation documents', () => {
  it('finds a Simplified-only character, and the built-in texts of a lookup', () => {
    expect(simplifiedOnly.size).toBeGreaterThan(50);
    expect(simplifiedIn('已插入 2 个文件')).not.toBe('');
    expect(simplifiedIn('已插入 2 個檔案')).toBe('');
    expect(fallbacksInScript("x = t('agent.verdictPassed', '通过'); y = said('a.b', 'it\\'s'); z = md('time', '時間', 1); v = ['agent.verdictNeedsWork', '待改进']"))
      .toEqual(['通过', "it\\'s", '時間', '待改进']);
  });

  it('uses no Simplified-only character in the page or in the scripts\' built-in texts', () => {
    const wrong = [];
    for (const file of scriptFiles()) {
      for (const text of fallbacksInScript(readFileSync(file, 'utf8'))) {
        if (simplifiedIn(text)) wrong.push(`${relative(projectRoot, file)}: ${text}`);
      }
    }
    // The names of the languages are each written in its own script.
    const page = readFileSync(mainPagePath, 'utf8').replace(/简体中文/g, '');
    for (const line of page.split('\n')) if (simplifiedIn(line)) wrong.push(`web/page/index.html: ${line.trim()}`);
    expect(wrong).toEqual([]);
  });
});
