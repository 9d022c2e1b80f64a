// The summary renderer's address rule in Chromium: the same cases as the jsdom
// run, through the real marked and sanitiser builds, served by page.route so
// no port is needed.
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';
import { SUMMARY_URL_CASES, expectedSummaryUrls, renderSummaryUrlCases } from '../client/support/summary-url-cases.mjs';

const staticDir = join(dirname(fileURLToPath(import.meta.url)), '../../web/static');
const SCRIPTS = ['js/modules/utils.js', 'js/modules/utils/dom-utils.js', 'js/vendor/marked.min.js',
  'js/vendor/purify.min.js', 'js/modules/ui-manager.js'];
const ORIGIN = 'http://summary.test';
const PAGE = `<!doctype html><html><head><meta charset="utf-8"></head><body>${
  SCRIPTS.map((path) => `<script src="/static/${path}"></script>`).join('')}</body></html>`;

describe('summary links in Chromium', () => {
  const ui = useBrowser();

  it('keeps http, https, mailto and relative links and drops every other address', async () => {
    const page = await ui.openPage();
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === '/') return route.fulfill({ contentType: 'text/html', body: PAGE });
      const file = path.replace(/^\/static\//, '');
      if (!SCRIPTS.includes(file)) return route.fulfill({ status: 404 });
      return route.fulfill({ contentType: 'text/javascript', body: readFileSync(join(staticDir, file)) });
    });
    await page.goto(`${ORIGIN}/`);
    const rendered = await page.evaluate(
      `(${renderSummaryUrlCases.toString()})(window, ${JSON.stringify(SUMMARY_URL_CASES)})`);
    expect(rendered).toEqual(expectedSummaryUrls(SUMMARY_URL_CASES));
    expect(page.errors).toEqual([]);
  });
});
