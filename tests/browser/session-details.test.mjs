// The session details dialog on the real server: an agent's hostile summary
// and a hostile answer are shown without running anything, copies are exact,
// and Escape and the backdrop close it.
import { tmpdir } from 'node:os';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';

const SUMMARY = [
  '# Report',
  '<script>window.__ran = "script"</script>',
  '<img src="x" onerror="window.__ran = \'img\'">',
  '[a link](javascript:window.__ran=\'markdown-link\')',
  '<a href="javascript:window.__ran=\'html-link\'" onclick="window.__ran=\'onclick\'">raw link</a>',
  '<svg><script>window.__ran="svg"</script><circle onload="window.__ran=\'svg-onload\'"/></svg>',
  '',
  '| done | left |',
  '|---|---|',
  '| 1 | 2 |',
].join('\n');
const MESSAGE = '<img src=x onerror="window.__ran=\'message\'"> & "quoted" <script>window.__ran=1</script>';

const ui = useBrowser();
let server;
let page;

// The page's policy blocks the hostile markup's inline handlers while the
// sanitiser takes the markup apart, and logs each block as an error: that
// block is the policy at work, so it is the one console error allowed here.
const POLICY_BLOCKS_HANDLER = /^Executing inline event handler violates the following Content Security Policy directive/;

beforeEach(() => ui.allowConsoleErrors(POLICY_BLOCKS_HANDLER));

beforeAll(async () => {
  server = await ui.startRealServer(['mcp']);
  server.initialize();
  server.callTool(2, { project_directory: tmpdir(), summary: SUMMARY });
  page = await ui.openPage({ context: { locale: 'zh-TW', permissions: ['clipboard-read', 'clipboard-write'] } });
  await page.goto(`${server.url}/`);
  await page.waitForFunction(() => {
    const app = window.feedbackApp;
    return Boolean(app && app.webSocketManager && app.webSocketManager.isReady() &&
      app.uiManager.getFeedbackState() === 'waiting_for_feedback' && document.title.startsWith('Lumeno - '));
  }, null, { timeout: 15000 });
  await page.fill('#combinedFeedbackText', MESSAGE);
  await page.click('#submitBtn');
  await page.waitForFunction(() => window.feedbackApp.uiManager.getFeedbackState() === 'feedback_submitted', null, { timeout: 5000 });
  await page.click('.tab-button[data-tab="sessions"]');
}, 60000);

async function openDetails() {
  await page.click('#viewSessionDetails');
  await page.locator('#sessionDetailsModal').waitFor({ timeout: 5000 });
}

const modalCount = () => page.locator('#sessionDetailsModal').count();

describe('session details dialog on the real server', () => {
  it('shows the session in the header and the panel', async () => {
    const header = () => page.evaluate(() => ({
      id: document.getElementById('currentSessionId').getAttribute('data-full-id'),
      path: document.getElementById('projectPathDisplay').getAttribute('data-full-path'),
      badge: document.querySelector('#currentSessionCard .status-badge').textContent,
    }));
    await expect.poll(header, { timeout: 5000 }).toMatchObject({ path: tmpdir(), badge: '回饋已提交' });
    expect((await header()).id).toMatch(/\S{8,}/);
  });

  it('renders a hostile summary and message without running any of it', async () => {
    await openDetails();
    const shown = await page.evaluate(() => {
      const modal = document.getElementById('sessionDetailsModal');
      const all = [...modal.querySelectorAll('*')];
      return {
        ran: window.__ran ?? null,
        dangerousElements: all.filter((el) => /^(script|svg|img|iframe|object)$/i.test(el.tagName)).map((el) => el.tagName),
        handlerAttributes: all.flatMap((el) => [...el.attributes].map((a) => a.name)).filter((name) => /^on/i.test(name)),
        scriptLinks: all.filter((el) => /^\s*javascript:/i.test(el.getAttribute('href') || '')).length,
        tableCells: [...modal.querySelectorAll('.summary-content td')].map((td) => td.textContent),
        heading: modal.querySelector('.summary-content h1')?.textContent,
        message: modal.querySelector('.user-message-item .message-content')?.textContent,
      };
    });
    expect(shown).toEqual({
      ran: null,
      dangerousElements: [],
      handlerAttributes: [],
      scriptLinks: 0,
      tableCells: ['1', '2'],
      heading: 'Report',
      message: `內容: ${MESSAGE}`,
    });
    // Following the summary's links runs nothing either.
    for (const link of await page.locator('#sessionDetailsModal .summary-content a').all()) await link.click();
    expect(await page.evaluate(() => window.__ran ?? null)).toBeNull();
    expect(page.errors, server.log()).toEqual([]);
  });

  it.each([
    ['.btn-copy-message', MESSAGE, '✅ 消息已複製到剪貼板'],
    ['.btn-copy-summary', SUMMARY, '✅ 摘要已複製到剪貼板'],
  ])('%s puts the exact text on the clipboard', async (button, text, toast) => {
    if (await modalCount() === 0) await openDetails();
    await page.click(`#sessionDetailsModal ${button}`);
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText()), { timeout: 5000 }).toBe(text);
    await expect.poll(() => page.locator('.copy-toast').allTextContents(), { timeout: 5000 }).toContain(toast);
  });

  it('closes on Escape, on the backdrop and on its buttons, and never stacks', async () => {
    if (await modalCount() === 0) await openDetails();
    await page.keyboard.press('Escape');
    expect(await modalCount()).toBe(0);

    await openDetails();
    // A click inside the content is not a click on the backdrop.
    await page.click('#sessionDetailsModal .modal-body');
    expect(await modalCount()).toBe(1);
    await page.mouse.click(5, 5);
    expect(await modalCount()).toBe(0);

    await openDetails();
    await page.evaluate(() => document.getElementById('viewSessionDetails').click());
    expect(await modalCount()).toBe(1);
    await page.click('#closeSessionDetailsBtn');
    expect(await modalCount()).toBe(0);
    await openDetails();
    await page.click('#closeSessionDetails');
    expect(await modalCount()).toBe(0);
    // Escape after the dialog closed does nothing and raises nothing.
    await page.keyboard.press('Escape');
    expect(page.errors, server.log()).toEqual([]);
  });

  // The main view framed a summary's fixed layers; the dialog let one cover it.
  it('frames a summary styled as a fixed layer inside its own box, as the main view does', async () => {
    const mark = 'layered-summary';
    server.callTool(3, {
      project_directory: tmpdir(),
      summary: `${mark}\n\n<p style="position:fixed;top:0;left:0;width:100%;height:100%;z-index:99999;background:#000">overlay</p>`,
    });
    await page.waitForFunction((text) => document.getElementById('combinedSummaryContent')?.textContent.includes(text), mark, { timeout: 15000 });
    await page.click('.tab-button[data-tab="sessions"]');
    await openDetails();
    await page.waitForFunction((text) => document.querySelector('#sessionDetailsModal .summary-content')?.textContent.includes(text), mark);
    const hits = await page.evaluate(() => ['#closeSessionDetailsBtn', '#sessionDetailsModal .btn-copy-summary'].map((selector) => {
      const target = document.querySelector(selector);
      const box = target.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return [selector, hit === target || target.contains(hit)];
    }));
    expect(hits).toEqual([['#closeSessionDetailsBtn', true], ['#sessionDetailsModal .btn-copy-summary', true]]);
    await page.click('#closeSessionDetailsBtn');
    expect(await modalCount()).toBe(0);
  });
});
