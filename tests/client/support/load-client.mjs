// Loads the real client scripts into a fresh jsdom window, in the order the
// main page loads them, with fake timers installed on that window.
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM, VirtualConsole } from 'jsdom';
import FakeTimers from '@sinonjs/fake-timers';
import { clientScripts } from '../../../scripts/bundle-client.mjs';

export { clientScripts };

export const projectRoot = join(dirname(fileURLToPath(import.meta.url)), '../../..');
export const staticDir = join(projectRoot, 'web/static');
export const mainPagePath = join(projectRoot, 'web/page/index.html');

export const BUNDLE = 'js/bundle/client.js';

/**
 * The `/static/...` scripts of the main page, in page order, as paths under
 * web/static: the bundle stands for the files it is joined from, which the
 * tests load one by one.
 */
export function mainPageScripts(html = readFileSync(mainPagePath, 'utf8')) {
  const scripts = [];
  for (const match of html.matchAll(/<script\b[^>]*\bsrc="\/static\/([^"?#]+)"[^>]*>/g)) {
    if (match[1] === BUNDLE) scripts.push(...clientScripts());
    else scripts.push(match[1]);
  }
  return scripts;
}

/** The inline scripts of the main page (its boot code), in page order. */
export function mainPageInlineScripts(html = readFileSync(mainPagePath, 'utf8')) {
  // A data block (type="application/json") is not run, as in a browser.
  return [...html.matchAll(/<script(?![^>]*\b(?:src|type)=)[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
}

/**
 * Builds a window on the main page's markup and evaluates client scripts in it.
 *
 * options.scripts   paths under web/static to load (default: every script of the main page)
 * options.until     stop after this script (load a prefix of the page order)
 * options.boot      also run the page's inline boot code (default false)
 * options.sessionId session id filled into the page (default 'test-session')
 * options.sessionRecord the session record the backend writes into the page (default none: null)
 * options.url       page URL (default http://127.0.0.1:8765/)
 * options.beforeScripts(window) runs before the first script: install fakes here
 * options.fakeTimers false to keep real timers
 */
export function loadClient(options = {}) {
  const sessionId = options.sessionId ?? 'test-session';
  const html = readFileSync(mainPagePath, 'utf8').replaceAll('__BRENVAR_SESSION_ID__', sessionId).replaceAll('__BRENVAR_VERSION__', '0.0.0-test')
    .replaceAll('__BRENVAR_SESSION_RECORD__', options.sessionRecord ? JSON.stringify(options.sessionRecord).replaceAll('<', '\\u003c') : 'null');
  const virtualConsole = new VirtualConsole();
  const consoleMessages = [];
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    virtualConsole.on(level, (...args) => consoleMessages.push({ level, text: args.map(String).join(' ') }));
  }
  virtualConsole.on('jsdomError', (error) => consoleMessages.push({ level: 'jsdomError', text: String(error.stack || error) }));

  // Scripts are stripped from the markup; we evaluate them ourselves in order.
  // Data blocks stay: the page reads them.
  const markup = html.replace(/<script\b(?![^>]*\btype="application\/json")[\s\S]*?<\/script>/g, '');
  const dom = new JSDOM(markup, {
    url: options.url ?? 'http://127.0.0.1:8765/',
    runScripts: 'outside-only',
    pretendToBeVisual: true,
    virtualConsole,
  });
  const { window } = dom;
  const clock = options.fakeTimers === false
    ? null
    : FakeTimers.withGlobal(window).install({ now: options.now ?? Date.UTC(2026, 0, 1), shouldClearNativeTimers: true });

  options.beforeScripts?.(window);

  let scripts = options.scripts ?? mainPageScripts(html);
  if (options.until) {
    const end = scripts.indexOf(options.until);
    if (end < 0) throw new Error(`${options.until} is not loaded by the main page`);
    scripts = scripts.slice(0, end + 1);
  }
  for (const script of scripts) {
    const source = readFileSync(join(staticDir, script), 'utf8');
    window.eval(`${source}\n//# sourceURL=${script}`);
  }
  if (options.boot) {
    for (const inline of mainPageInlineScripts(html)) window.eval(inline);
  }

  return {
    window,
    document: window.document,
    clock,
    consoleMessages,
    close() {
      clock?.uninstall();
      window.close();
    },
  };
}
