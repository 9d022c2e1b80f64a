// The work area's layout in Chromium with a summary far longer than the
// window: the answer box and the submit button stay in reach in both layouts,
// the stacked summary gets the room the form leaves and a bar to move the
// split, long command lines wrap, a long transcript ends at its last line with
// what was scrolled past skipped, and side by side the columns end together.
// Screenshots go to build/test-artifacts/browser for a person to look at.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeAll, describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';
import { SESSION, runUntil } from './support/client-page.mjs';

const artifacts = join(dirname(fileURLToPath(import.meta.url)), '../../build/test-artifacts/browser');
const LONG_SUMMARY = Array.from({ length: 80 }, (_, i) => `${i + 1}. Changed module ${i + 1} and its tests.`).join('\n');
const LONG_LINE = 'x'.repeat(600);

const ui = useBrowser();
let backend;

beforeAll(async () => {
  mkdirSync(artifacts, { recursive: true });
  backend = await ui.startClientBackend();
}, 60000);

// The long summary is the session's own, so the status the backend reports
// after the page connects shows it too instead of replacing it; the page is
// measured once every item of it is on screen.
async function openWithSummary(block, width, height, layoutMode, summary, settings = {}) {
  backend.fixtures['GET /api/load-settings'] = { layoutMode, ...settings };
  backend.fixtures['GET /api/current-session'] = { ...SESSION, summary };
  const page = await block.openClient(backend, { context: { viewport: { width, height } } });
  const items = summary.split('\n').length;
  await runUntil(page, (n) => document.querySelectorAll('#combinedSummaryContent li').length === n
    && window.feedbackApp.webSocketManager?.isConnected, { arg: items });
  await page.clock.runFor(1000);
  return page;
}

// Opened through the describe block's own context: the page closes after that block's last test.
async function openAt(block, width, height, layoutMode) {
  const page = await openWithSummary(block, width, height, layoutMode, LONG_SUMMARY);
  await page.evaluate((line) => {
    document.getElementById('commandOutput').textContent = `$ echo\n${line}\n`;
  }, LONG_LINE);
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

// Megabytes of output: the panel ends at its last line, and what was
// scrolled past is skipped by the engine rather than laid out and painted.
describe('a long command transcript at 1200 × 800', () => {
  const block = useBrowser();
  let page;
  beforeAll(async () => { page = await openWithSummary(block, 1200, 800, 'combined-vertical', '- one change'); }, 30000);

  it('scrolls to the last line, wraps long lines, and skips the groups out of view', async () => {
    await page.evaluate((long) => {
      const lines = [];
      for (let i = 0; i < 40000; i++) lines.push(i === 20000 ? long : `line ${i} ${'0123456789'.repeat(4)}`);
      const output = `${lines.join('\n')}\nthe end\n`;
      for (let at = 0; at < output.length; at += 65536) {
        window.feedbackApp.handleWebSocketMessage({ type: 'command_output', output: output.slice(at, at + 65536) });
      }
    }, 'y'.repeat(100000));
    await runUntil(page, () => document.getElementById('commandOutput').textContent.endsWith('the end\n'), { step: 16, limit: 20000 });
    await page.clock.runFor(100);
    const seen = await page.evaluate(() => {
      const transcript = document.getElementById('commandOutput');
      const groups = [...transcript.children];
      const last = groups.at(-1).lastElementChild;
      const range = document.createRange();
      range.selectNodeContents(last);
      const end = range.getClientRects();
      const box = transcript.getBoundingClientRect();
      return {
        groups: groups.length,
        atEnd: transcript.scrollHeight - transcript.scrollTop - transcript.clientHeight,
        lastLineInside: end[end.length - 1].bottom <= box.bottom && end[end.length - 1].top >= box.top,
        wraps: transcript.scrollWidth <= transcript.clientWidth,
        // A skipped group's blocks are hidden to this check, not the group itself.
        shown: groups.map((group) => group.firstElementChild.checkVisibility({ contentVisibilityAuto: true })),
      };
    });
    expect(seen.groups).toBeGreaterThan(2);
    expect(seen.atEnd).toBeLessThanOrEqual(1);
    expect(seen.lastLineInside).toBe(true);
    expect(seen.wraps).toBe(true);
    expect(seen.shown.at(-1)).toBe(true);
    expect(seen.shown.slice(0, -2).every((shown) => shown === false)).toBe(true);
  });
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

// The summary is what the user came to read: in the stacked layout it gets
// the room left over by the form, counted in lines of its body text, and the
// bar below it moves the split by mouse and by keyboard, kept in the settings.
const SUMMARY_120 = Array.from({ length: 120 }, (_, i) => `- Line ${i + 1} of the summary.`).join('\n');

// Lines of the summary wholly inside its scrolling box.
const visibleSummaryLines = (page) => page.locator('#combinedSummaryContent').evaluate((el) => {
  const box = el.getBoundingClientRect();
  return [...el.querySelectorAll('li')].filter((p) => {
    const r = p.getBoundingClientRect();
    return r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
  }).length;
});

const openStacked = (block, width, height, settings = {}) =>
  openWithSummary(block, width, height, 'combined-vertical', SUMMARY_120, settings);

describe.each([
  { width: 1280, height: 800, lines: 15 },
  { width: 800, height: 600, lines: 6 },
])('stacked layout at $width × $height with a 120-line summary', ({ width, height, lines }) => {
  const block = useBrowser();
  let page;
  beforeAll(async () => { page = await openStacked(block, width, height); }, 30000);

  it(`shows at least ${lines} lines of the summary with the answer box and the submit button on screen`, async () => {
    await page.screenshot({ path: join(artifacts, `stacked-summary-${width}x${height}.png`) });
    expect(await visibleSummaryLines(page)).toBeGreaterThanOrEqual(lines);
    expect(inside(await box(page, '#submitBtn'), width, height)).toBe(true);
    expect(inside(await box(page, '#combinedFeedbackText'), width, height)).toBe(true);
    expect(await unobscured(page, '#submitBtn')).toBe(true);
    expect(await unobscured(page, '#combinedFeedbackText')).toBe(true);
  });
});

describe('the bar between summary and answer', () => {
  const block = useBrowser();

  it('moves the split by mouse and by keyboard, and the split survives a reload', async () => {
    let page = await openStacked(block, 1280, 800);
    const before = await box(page, '#combinedSummaryContent');
    const handle = await box(page, '#summarySplitter');
    const x = handle.left + 40;
    const y = (handle.top + handle.bottom) / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 60, { steps: 4 });
    await page.mouse.up();
    // A drag moves the split; it selects no text on the way.
    expect(await page.evaluate(() => String(window.getSelection()))).toBe('');
    const dragged = await box(page, '#combinedSummaryContent');
    expect(dragged.height).toBeCloseTo(before.height - 60, -1);

    await page.focus('#summarySplitter');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    const keyed = await box(page, '#combinedSummaryContent');
    expect(keyed.height).toBeGreaterThan(dragged.height + 10);
    // Growing stops where the submit button would leave the window.
    for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowDown');
    expect(inside(await box(page, '#submitBtn'), 1280, 800)).toBe(true);
    for (let i = 0; i < 8; i++) await page.keyboard.press('ArrowUp');
    const chosen = (await box(page, '#combinedSummaryContent')).height;
    await page.clock.runFor(2000);
    const saves = backend.requests.filter((r) => r.method === 'POST' && r.path === '/api/save-settings');
    const saved = saves.at(-1)?.body?.summaryPanelHeight;
    expect(saved).toBeCloseTo(chosen, 0);
    await page.context().close();

    page = await openStacked(block, 1280, 800, { summaryPanelHeight: saved });
    expect((await box(page, '#combinedSummaryContent')).height).toBeCloseTo(chosen, 0);
  }, 60000);
});
