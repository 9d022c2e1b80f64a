// The main page in Chromium against the scripted backend, with the fixtures a
// client start-up needs and a log of the connection indicator's classes.
import { startTestBackend } from './test-backend.mjs';
import { openPage } from './browser.mjs';

export const SESSION = {
  session_id: 'sess-1',
  project_directory: '/home/dev/projects/demo',
  summary: [
    '## Work done',
    '<script>window.injected = true</script>',
    '<p onclick="window.injected = true">Click me</p>',
    '| File | Change |\n|---|---|\n| app.js | routing |',
  ].join('\n\n'),
};

export function clientFixtures(overrides = {}) {
  return {
    'GET /api/load-settings': {},
    'POST /api/save-settings': { status: 'success' },
    'GET /api/current-session': SESSION,
    'GET /api/all-sessions': { sessions: [] },
    'GET /api/load-session-history': { sessions: [] },
    'POST /api/save-session-history': { success: true },
    'POST /api/add-user-message': { success: true },
    'GET /api/log-level': { logLevel: 2 },
    ...overrides,
  };
}

export async function startClientBackend(options = {}) {
  return startTestBackend({ sessionId: 'sess-1', ...options, fixtures: clientFixtures(options.fixtures) });
}

// Records every class the connection indicator takes, from the first parse on.
function recordIndicator() {
  window.__indicatorClasses = [];
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.target.id === 'connectionIndicator') window.__indicatorClasses.push(record.target.className);
    }
  }).observe(document, { attributes: true, attributeFilter: ['class'], subtree: true });
}

/**
 * Opens the main page with a fake clock (advanced by the test) in the browser
 * language `options.locale` (default zh-TW); returns once the controller is initialised.
 */
export async function openClient(browser, backend, options = {}) {
  const page = await openPage(browser, { ...options, context: { locale: options.locale ?? 'zh-TW', ...options.context } });
  await page.clock.install();
  await page.addInitScript(recordIndicator);
  await page.goto(backend.url + '/');
  await page.waitForFunction(() => window.feedbackApp && window.feedbackApp.isInitialized);
  return page;
}

/** Notices currently shown, as text. */
export function noticeTexts(page) {
  return page.$$eval('body > .message', (els) => els.map((el) => el.textContent));
}

/** Advances the page's clock in small steps until `predicate(arg)` holds in the page. */
export async function runUntil(page, predicate, { step = 10, limit = 5000, arg } = {}) {
  for (let elapsed = 0; elapsed <= limit; elapsed += step) {
    if (await page.evaluate(predicate, arg)) return elapsed;
    await page.clock.runFor(step);
  }
  throw new Error(`condition still false after ${limit} ms of page time: ${predicate}`);
}
