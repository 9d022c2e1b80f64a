// The work area's layout in Chromium with a summary far longer than the
// window: the answer box and the submit button stay in reach in both layouts,
// long command lines wrap, and side by side the columns end together.
// Screenshots go to build/test-artifacts/browser for a person to look at.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeAll, describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';

const artifacts = join(dirname(fileURLToPath(import.meta.url)), '../../build/test-artifacts/browser');
const LONG_SUMMARY = Array.from({ length: 80 }, (_, i) => `${i + 1}. Changed module ${i + 1} and its tests.`).join('\n');
const LONG_LINE = 'x'.repeat(600);

const ui = useBrowser();
let backend;

beforeAll(async () => {
  mkdirSync(artifacts, { recursive: true });
  backend = await ui.startClientBackend();
}, 60000);

// Opened through the describe block's own context: the page closes after that block's last test.
async function openAt(block, width, height, layoutMode) {
  backend.fixtures['GET /api/load-settings'] = { layoutMode };
  const page = await block.openClient(backend, { context: { viewport: { width, height } } });
  await page.clock.runFor(1000);
  await page.evaluate(([summary, line]) => {
    window.feedbackApp.uiManager.updateAISummaryContent(summary);
    const output = document.getElementById('commandOutput');
    output.textContent = `$ echo\n${line}\n`;
  }, [LONG_SUMMARY, LONG_LINE]);
  return page;
}

const box = (page, selector) => page.locator(selector).evaluate((el) => {
  const r = el.getBoundingClientRect();
  return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height };
});
const inside = (b, width, height) => b.top >= 0 && b.left >= 0 && b.bottom <= height && b.right <= width;
// Seen, not clipped by a scrolling parent or covered: the top and bottom of the box hit the element itself.
const unobscured = (page, selector) => page.locator(selector).evaluate((el) => {
  const r = el.getBoundingClientRect();
  const x = r.left + r.width / 2;
  return [r.top + 4, r.bottom - 4].every((y) => el.contains(document.elementFromPoint(x, y)));
});

describe('default layout at 1200 × 800 with a long summary', () => {
  const block = useBrowser();
  let page;
  beforeAll(async () => { page = await openAt(block, 1200, 800, 'combined-vertical'); }, 30000);

  it('shows the answer box and the submit button without scrolling; the summary scrolls in its box', async () => {
    await page.screenshot({ path: join(artifacts, 'vertical-1200x800.png') });
    expect(await page.evaluate(() => document.scrollingElement.scrollHeight <= window.innerHeight)).toBe(true);
    expect(inside(await box(page, '#submitBtn'), 1200, 800)).toBe(true);
    expect(inside(await box(page, '#combinedFeedbackText'), 1200, 800)).toBe(true);
    expect(await unobscured(page, '#combinedFeedbackText')).toBe(true);
    expect(await unobscured(page, '#submitBtn')).toBe(true);
    const summary = await page.locator('#combinedSummaryContent').evaluate((el) => [el.scrollHeight, el.clientHeight]);
    expect(summary[0]).toBeGreaterThan(summary[1]);
  });

  it('wraps a long command line inside the output box', async () => {
    const [scrollWidth, clientWidth] = await page.locator('#commandOutput').evaluate((el) => [el.scrollWidth, el.clientWidth]);
    expect(scrollWidth).toBeLessThanOrEqual(clientWidth);
  });
});

describe.each(['combined-vertical', 'combined-horizontal'])('%s at 800 × 600', (layoutMode) => {
  const block = useBrowser();
  let page;
  beforeAll(async () => { page = await openAt(block, 800, 600, layoutMode); }, 30000);

  it('keeps the submit button in view and the answer box in reach', async () => {
    await page.screenshot({ path: join(artifacts, `${layoutMode}-800x600.png`) });
    expect(inside(await box(page, '#submitBtn'), 800, 600)).toBe(true);
    await page.locator('#combinedFeedbackText').scrollIntoViewIfNeeded();
    const text = await box(page, '#combinedFeedbackText');
    const footer = await box(page, '.footer-actions');
    expect(text.top).toBeGreaterThanOrEqual(0);
    expect(text.top + 40).toBeLessThanOrEqual(footer.top);
    expect(await unobscured(page, '#submitBtn')).toBe(true);
    await page.click('#combinedFeedbackText');
    await page.keyboard.type('fine');
    expect(await page.inputValue('#combinedFeedbackText')).toBe('fine');
    expect(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth)).toBe(true);
  });
});

describe('side-by-side layout at 1200 × 800', () => {
  const block = useBrowser();
  let page;
  beforeAll(async () => { page = await openAt(block, 1200, 800, 'combined-horizontal'); }, 30000);

  it('gives the summary and answer columns the same height, with the submit button in view', async () => {
    await page.screenshot({ path: join(artifacts, 'horizontal-1200x800.png') });
    const summary = await box(page, '.summary-section');
    const feedback = await box(page, '.feedback-section');
    expect(summary.left).toBeLessThan(feedback.left);
    expect(Math.abs(summary.top - feedback.top)).toBeLessThanOrEqual(1);
    expect(Math.abs(summary.height - feedback.height)).toBeLessThanOrEqual(1);
    expect(inside(await box(page, '#submitBtn'), 1200, 800)).toBe(true);
    expect(inside(await box(page, '#combinedFeedbackText'), 1200, 800)).toBe(true);
    expect(await unobscured(page, '#combinedFeedbackText')).toBe(true);
  });
});
