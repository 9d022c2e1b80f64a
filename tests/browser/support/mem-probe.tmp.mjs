// Temporary: page memory per answered session in Chromium, against the real server.
import { tmpdir } from 'node:os';
import { launchBrowser, openPage } from './browser.mjs';
import { startRealServer } from './real-server.mjs';

const steps = (process.argv[2] || '1,25,50').split(',').map(Number);
const server = await startRealServer(['mcp'], { env: { MCP_BRENVAR_DESKTOP: '/bin/true' } });
let out = '';
const child = server;
const browser = await launchBrowser();
const page = await openPage(browser);
const cdp = await page.context().newCDPSession(page);
server.initialize();
await page.goto(server.url);
await page.waitForFunction(() => window.feedbackApp?.isInitialized);
const results = [];
async function measure(n) {
  for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  const counters = await cdp.send('Memory.getDOMCounters');
  const extra = await page.evaluate(() => ({
    timers: window.__timers ? window.__timers.size : null,
    cards: document.querySelectorAll('*').length,
    historyLen: window.feedbackApp?.sessionManager?.dataManager?.sessionHistory?.length,
  }));
  results.push({ n, usedKiB: Math.round(heap.usedSize / 1024), ...counters, ...extra });
  console.log(JSON.stringify(results.at(-1)));
  if (process.env.SNAP) {
    const chunks = [];
    cdp.on('HeapProfiler.addHeapSnapshotChunk', (e) => chunks.push(e.chunk));
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
    (await import('node:fs')).writeFileSync(`/tmp/i28/snap-${n}.heapsnapshot`, chunks.join(''));
    cdp.removeAllListeners('HeapProfiler.addHeapSnapshotChunk');
  }
}
const max = Math.max(...steps);
for (let s = 1; s <= max; s++) {
  const mark = `MEMSESSION${s}X`;
  server.callTool(s, { project_directory: tmpdir(), summary: `# Session ${s}\n\n${mark} with some **Markdown** and \`code\`.`, timeout: 600 });
  await page.waitForFunction((m) => {
    const box = document.getElementById('combinedSummaryContent');
    const text = document.getElementById('combinedFeedbackText');
    return box?.textContent.includes(m) && text && !text.disabled;
  }, mark, { timeout: 20000 });
  await page.fill('#combinedFeedbackText', `answer ${s}`);
  await page.click('#submitBtn');
  await page.waitForFunction(() => window.feedbackApp.uiManager.getFeedbackState() === 'feedback_submitted', null, { timeout: 20000 });
  await page.waitForTimeout(700);
  if (steps.includes(s)) await measure(s);
}
await browser.close();
await server.stop();
