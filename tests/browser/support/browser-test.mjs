// The set-up every browser test shares: Chromium for a block of tests, and the
// pages, scripted backends and real servers the tests open in it, each ended
// when it is no longer needed. A test names only what is its own: the page's
// language and size, the backend's fixtures, the server's mode.
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';
import { launchBrowser, openPage } from './browser.mjs';
import { openClient, startClientBackend } from './client-page.mjs';
import { startRealServer } from './real-server.mjs';
import { startTestBackend } from './test-backend.mjs';

// Console errors a page may log without a fault: a failed load the test
// arranged (a status a fixture chose, a canary's broken image; a request no
// fixture answers fails the test as unanswered) and the connection failures
// of a server a test stops or a socket it refuses.
const EXPECTED_CONSOLE_ERRORS = [
  /^Failed to load resource: the server responded with a status of \d+/,
  /^Failed to load resource: net::ERR_(CONNECTION_REFUSED|CONNECTION_RESET|EMPTY_RESPONSE|CONNECTION_CLOSED)/,
  /^WebSocket connection to 'ws:\/\/127\.0\.0\.1:\d+\/ws[^']*' failed/,
];

// What the stand-ins and pages of a block met that no test asked for: requests
// no fixture answers and console errors outside the list above (and the
// test's own `allowConsoleErrors`). Each is charged once, to the test it came in.
function unexpected(watched, allowed) {
  const found = [];
  for (const thing of watched) {
    if (thing.unanswered) found.push(...thing.unanswered.splice(0).map((key) => `request with no fixture: ${key}`));
    if (thing.consoleMessages) {
      const fresh = thing.consoleMessages.slice(thing.consoleChecked ?? 0);
      thing.consoleChecked = thing.consoleMessages.length;
      for (const message of fresh) {
        if (message.type !== 'error' || [...EXPECTED_CONSOLE_ERRORS, ...allowed].some((rule) => rule.test(message.text))) continue;
        found.push(`console error: ${message.text}${message.url ? ` (${message.url})` : ''}`);
      }
    }
  }
  return found;
}

// One Chromium for the file: a block inside another that uses it shares it.
let shared = null;
let users = 0;

async function closePage(page) {
  // Routes first: a handler still waiting on a request must not fail on the closed page.
  if (!page.isClosed()) await page.unrouteAll({ behavior: 'ignoreErrors' });
  await page.context().close();
}

// Pages first, then (for a block) Chromium once no block uses it, then the
// backends and servers: a server stops with no browser connected to it. Last
// opened first within each; every one is ended even when another fails to end.
async function release(opened, closeBrowser = async () => {}) {
  const ends = opened.splice(0).reverse();
  const failures = [];
  const run = async (end) => {
    try {
      await end();
    } catch (error) {
      failures.push(error);
    }
  };
  for (const { end } of ends.filter((one) => one.page)) await run(end);
  await run(closeBrowser);
  for (const { end } of ends.filter((one) => !one.page)) await run(end);
  if (failures.length === 1) throw failures[0];
  if (failures.length > 1) throw new AggregateError(failures, 'more than one page, backend or server failed to end');
}

/**
 * Registers the hooks of a browser test block (a file or a describe) and returns its context:
 *   browser                        Chromium, started before the block's first test
 *   openPage(options)              a fresh page (browser.mjs: { context, clock })
 *   startBackend(options)          the scripted backend (test-backend.mjs)
 *   startClientBackend(options)    the scripted backend with the fixtures a client start-up needs
 *   openClient(backend, options)   the main page on a backend, once its controller is initialised
 *                                  (client-page.mjs: { locale, context })
 *   client({ backend, ...page })   both: a client backend from `backend`'s options and the main
 *                                  page on it from the rest; resolves with { backend, page }
 *   startRealServer(args, options) the real server (real-server.mjs)
 * What a test opens is ended after that test; what the block's beforeAll opens, after the
 * block's last test: pages close with their context, then Chromium (at the end of the
 * outermost block), then backends and servers stop.
 */
export function useBrowser() {
  const forBlock = [];
  const forTest = [];
  let inTest = false;

  beforeAll(async () => {
    shared ??= { launched: launchBrowser(), browser: null };
    users += 1;
    shared.browser = await shared.launched;
  });
  const watched = [];
  let allowed = [];
  beforeEach(() => { inTest = true; });
  afterEach(async () => {
    inTest = false;
    const found = unexpected(watched, allowed);
    allowed = [];
    await release(forTest);
    for (let i = watched.length - 1; i >= 0; i--) if (!forBlock.some((one) => one.thing === watched[i])) watched.splice(i, 1);
    if (found.length) throw new Error(`the test met what it did not ask for:\n${found.join('\n')}`);
  });
  afterAll(async () => {
    users -= 1;
    const last = users === 0 ? shared : null;
    if (last) shared = null;
    const found = unexpected(watched.splice(0), []);
    await release(forBlock, async () => {
      if (last) await (await last.launched.catch(() => null))?.close();
    });
    if (found.length) throw new Error(`the block's last hooks met what no test asked for:\n${found.join('\n')}`);
  });

  const opened = (thing, end, page = false) => {
    (inTest ? forTest : forBlock).push({ page, thing, end: () => end(thing) });
    watched.push(thing);
    return thing;
  };
  const browser = () => {
    if (!shared?.browser) throw new Error('Chromium starts in the beforeAll of the block that uses it; open pages in a hook or a test');
    return shared.browser;
  };

  const context = {
    get browser() { return browser(); },
    /** Console errors (patterns) the running test expects its pages to log. */
    allowConsoleErrors(...patterns) { allowed.push(...patterns); },
    async openPage(options) {
      return opened(await openPage(browser(), options), closePage, true);
    },
    async startBackend(options) {
      return opened(await startTestBackend(options), (backend) => backend.stop());
    },
    async startClientBackend(options) {
      return opened(await startClientBackend(options), (backend) => backend.stop());
    },
    async openClient(backend, options) {
      return opened(await openClient(browser(), backend, options), closePage, true);
    },
    async client({ backend: backendOptions, ...pageOptions } = {}) {
      const backend = await context.startClientBackend(backendOptions);
      const page = await context.openClient(backend, pageOptions);
      return { backend, page };
    },
    async startRealServer(args, options) {
      return opened(await startRealServer(args, options), (server) => server.stop());
    },
  };
  return context;
}
