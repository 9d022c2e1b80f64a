import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { loadClient } from './support/load-client.mjs';
import { manualBackend, settle } from './support/session-client.mjs';

const NOW = Date.UTC(2026, 0, 1, 12, 0, 0);
const KEY = 'lumeno_tabs';

let client;
let backend;
let pages;

beforeEach(() => {
  client = loadClient({
    scripts: ['js/modules/utils.js', 'js/modules/tab-manager.js'],
    now: NOW,
    url: 'http://127.0.0.1:8765/?session=s1',
    beforeScripts(window) { backend = manualBackend(window); },
  });
  pages = [];
});
afterEach(() => {
  pages.forEach((page) => page.cleanup());
  client.close();
});

// Each instance stands for one page of the same origin: they share local storage.
function openPage() {
  const page = new client.window.Lumeno.TabManager();
  pages.push(page);
  return page;
}

const registry = () => JSON.parse(client.window.localStorage.getItem(KEY));
const writeRegistry = (tabs) => client.window.localStorage.setItem(KEY, JSON.stringify(tabs));
const lastActivity = () => client.window.localStorage.getItem('lumeno_last_activity');

describe('TabManager registry', () => {
  it('registers the page with its address and time, and keeps it fresh', () => {
    const page = openPage();
    expect(page.getTabId()).toMatch(/^tab_\d+_[0-9a-z]{9}$/);
    expect(registry()).toEqual({ [page.tabId]: { timestamp: NOW, url: 'http://127.0.0.1:8765/?session=s1', active: true } });
    expect(lastActivity()).toBe(String(NOW));
    client.clock.tick(10000);
    expect(registry()[page.tabId].timestamp).toBe(NOW + 10000);
    expect(lastActivity()).toBe(String(NOW + 10000));
  });

  it('sees other live pages until they close', () => {
    const first = openPage();
    client.clock.tick(30000);
    const second = openPage();
    expect(Object.keys(first.getActiveTabs()).sort()).toEqual([first.tabId, second.tabId].sort());
    expect(first.isOnlyActiveTab()).toBe(false);
    expect(second.isOnlyActiveTab()).toBe(false);
    second.cleanup();
    expect(Object.keys(first.getActiveTabs())).toEqual([first.tabId]);
    expect(first.isOnlyActiveTab()).toBe(true);
    expect(first.hasActiveTabs()).toBe(true);
    first.cleanup();
    expect(first.hasActiveTabs()).toBe(false);
  });

  it('leaves out an entry 61 seconds old and drops it from storage at the next write', () => {
    writeRegistry({
      stale: { timestamp: NOW - 61000, url: 'x', active: true },
      edge: { timestamp: NOW - 60000, url: 'y', active: true },
    });
    const tabs = Object.keys(client.window.Lumeno.TabManager.prototype.getActiveTabs.call({ storageKey: KEY }));
    expect(tabs).toEqual(['edge']);
    expect(Object.keys(registry())).toEqual(['stale', 'edge']); // reading writes nothing
    const page = openPage();
    expect(Object.keys(registry()).sort()).toEqual(['edge', page.tabId].sort());
  });

  it.each([
    { title: 'invalid JSON', stored: '{not json' },
    { title: 'a JSON list', stored: '[1,2]' },
    { title: 'JSON null', stored: 'null' },
  ])('reads $title as an empty registry and replaces it at the next write', ({ stored }) => {
    client.window.localStorage.setItem(KEY, stored);
    const page = openPage();
    expect(Object.keys(registry())).toEqual([page.tabId]);
  });

  it('removes its entry when the page unloads and stops refreshing', () => {
    const page = openPage();
    client.window.dispatchEvent(new client.window.Event('beforeunload'));
    expect(registry()).toEqual({});
    page.cleanup();
    client.clock.tick(30000);
    expect(registry()).toEqual({});
  });

  // A page suspended for over a minute finds its entry pruned by another page;
  // it must come back on its next refresh instead of staying out for good.
  it('re-creates its own entry after it expired', () => {
    const sleeper = openPage();
    client.clock.setSystemTime(NOW + 70000); // time passes, no timer runs
    const other = openPage(); // its write prunes the sleeper's stale entry
    expect(Object.keys(registry())).toEqual([other.tabId]);
    expect(other.isOnlyActiveTab()).toBe(true);
    client.clock.tick(10000);
    expect(registry()[sleeper.tabId]).toEqual({ timestamp: NOW + 80000, url: 'http://127.0.0.1:8765/?session=s1', active: true });
    expect(other.isOnlyActiveTab()).toBe(false);
  });

  it('reacts only to registry changes made by other pages', () => {
    openPage();
    const announce = (key) => client.window.dispatchEvent(new client.window.StorageEvent('storage', { key }));
    announce('lumeno_last_activity');
    expect(client.consoleMessages.filter((m) => m.text === '🔄 檢測到其他標籤頁狀態變化')).toHaveLength(0);
    announce(KEY);
    expect(client.consoleMessages.filter((m) => m.text === '🔄 檢測到其他標籤頁狀態變化')).toHaveLength(1);
  });

  it('updateLastActivity writes the current time', () => {
    const page = openPage();
    client.clock.setSystemTime(NOW + 1234);
    page.updateLastActivity();
    expect(lastActivity()).toBe(String(NOW + 1234));
  });
});

describe('TabManager announcement to the backend', () => {
  it.each([
    { title: 'a success is logged', answer: (r) => r.answer({ status: 'success' }), log: ['log', '✅ 標籤頁已在服務器註冊:'] },
    { title: 'a refusal is logged with its status', answer: (r) => r.answer({}, 400), log: ['warn', '⚠️ 標籤頁服務器註冊失敗:  400'] },
    { title: 'a network error is logged', answer: (r) => r.fail(), log: ['warn', '⚠️ 標籤頁服務器註冊錯誤: '] },
  ])('posts the tab id once: $title', async ({ answer, log }) => {
    const page = openPage();
    const request = backend.take('/api/register-tab');
    expect([request.method, request.body]).toEqual(['POST', { tabId: page.tabId }]);
    answer(request);
    await settle(client.clock);
    await client.clock.tickAsync(60000);
    expect(backend.pending('/api/register-tab')).toEqual([]);
    expect(client.consoleMessages.some((m) => m.level === log[0] && m.text.startsWith(log[1]))).toBe(true);
    expect(Object.keys(registry())).toEqual([page.tabId]); // nothing depends on the answer
  });
});
