// Every vector of the hostile-markup corpus, from a real agent call on the
// real server, shown by the real client in Chromium: as the agent's summary
// (main view and details dialog), as the user's recorded messages in the
// session details, and as the names of saved prompts.
// The page's content-security policy is bypassed here, so what is measured
// is the client's own handling; the window's run keeps the policy.
import { tmpdir } from 'node:os';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { useBrowser } from './support/browser-test.mjs';
import {
  activate, auditPage, batchStart, executions, installProbe, instantiate, loadVectors, runCanary, summaryOf, swallowed,
} from '../support/xss-corpus.mjs';

// The sanitiser's configured allow-lists for a summary.
const SUMMARY_TAGS = ['h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'br', 'strong', 'em', 'code', 'pre', 'ul', 'ol', 'li',
  'blockquote', 'a', 'hr', 'del', 's', 'table', 'thead', 'tbody', 'tr', 'td', 'th'];
const SUMMARY_ATTRS = ['href', 'title', 'class', 'align', 'style'];
const BATCH = 300;
const MESSAGE_CHUNK = 50;

const vectors = loadVectors();
const report = [];
const ui = useBrowser();
let server;
let page;
let callId = 10;

function describeFindings(findings) {
  return findings.map((f) => `#${f.vector} ${f.problem} <${f.tag}${f.attribute ? ` ${f.attribute}="${f.value}"` : ''}> in ${f.target}`).join('\n');
}

function describeRuns(ran) {
  return [...ran].map(([id, kinds]) => `#${id} (${kinds.join(', ')}): ${vectors[id - 1].template}`).join('\n');
}

async function records() {
  return page.evaluate(() => window.__xssRecords.slice());
}

async function loadClient() {
  await page.goto(`${server.url}/`);
  await page.waitForFunction(() => {
    const app = window.feedbackApp;
    return Boolean(app && app.isInitialized && app.webSocketManager && app.webSocketManager.isReady());
  }, null, { timeout: 15000 });
}

beforeAll(async () => {
  expect(vectors.length).toBeGreaterThanOrEqual(400);
  server = await ui.startRealServer(['mcp']);
  server.initialize();
  page = await ui.openPage({ context: { locale: 'en', bypassCSP: true } });
  await page.addInitScript(installProbe);
}, 60000);

afterAll(() => {
  console.log(['hostile markup in Chromium:', ...report].join('\n  '));
});

describe('hostile markup in the real client', () => {
  it('the corpus is one list of distinct vectors, each reaching for the probe', () => {
    const templates = vectors.map((v) => v.template);
    expect(templates.filter((t, i) => templates.indexOf(t) !== i)).toEqual([]);
    expect(vectors.filter((v) => !/\$[XTB]|vbscript|msgbox|Content-Security|example\.com|clobber|overlay|opener/.test(v.template)).map((v) => v.template)).toEqual([]);
  });

  it('as summaries: nothing runs and nothing outside the allow-list is left', async () => {
    // The summary keeps style values with url() (counted below): the browser
    // tries those addresses and logs the ones it cannot load.
    ui.allowConsoleErrors(/^Failed to load resource: net::ERR_(UNKNOWN_URL_SCHEME|NAME_NOT_RESOLVED)$/);
    let pending = vectors.slice();
    let batch = 0;
    const findings = [];
    const styleUrls = [];
    let loaded = false;
    while (pending.length) {
      const group = pending.slice(0, BATCH);
      batch += 1;
      server.callTool(callId++, { project_directory: tmpdir(), summary: summaryOf(batch, group), timeout: 600 });
      if (!loaded) {
        await loadClient();
        loaded = true;
      }
      const start = batchStart(batch);
      // A freshly loaded page shows its session's summary before the
      // socket's report of the session reaches the session panel, whose
      // details dialog is read below.
      await page.waitForFunction((mark) => {
        const box = document.getElementById('combinedSummaryContent');
        const current = window.feedbackApp.sessionManager.getCurrentSession();
        return Boolean(box && box.textContent.includes(mark) && current && String(current.summary).includes(mark));
      }, start, { timeout: 15000 });
      // The details dialog renders the same summary by its own rule.
      await page.evaluate(() => window.feedbackApp.sessionManager.showSessionDetails());
      await page.waitForSelector('#sessionDetailsModal .summary-content');
      // Images, frames and animations report themselves once loaded: a
      // canary of each kind reports first.
      await page.evaluate(runCanary);
      const ids = group.map((v) => v.id);
      const scopes = [
        { selector: '#combinedSummaryContent', rule: 'summary', vectorOf: 'marks' },
        { selector: '#sessionDetailsModal .summary-content', rule: 'summary', vectorOf: 'marks' },
        { selector: '#currentSessionCard', rule: 'text', vectorOf: 'marks' },
      ];
      await page.evaluate(activate, scopes.map((s) => s.selector));
      const audit = await page.evaluate(auditPage, { scopes, allowTags: SUMMARY_TAGS, allowAttrs: SUMMARY_ATTRS, ids });
      await page.evaluate(() => window.feedbackApp.sessionManager.detailsModal.closeModal());
      findings.push(...audit.findings);
      styleUrls.push(...audit.styleUrls);
      const left = swallowed(group, audit.texts['#combinedSummaryContent']);
      pending = [...left, ...pending.slice(group.length)];
    }
    // What the set-off handlers started (a navigation, a frame) ends before the canary does.
    await page.evaluate(runCanary);
    const { ran, unnamed, count } = executions(await records());
    report.push(`summaries: ${vectors.length} vectors in ${batch} agent calls; executed ${count}; ` +
      `attributes or elements outside the allow-list ${findings.length}; style values with url() (allowed) ${styleUrls.length}`);
    expect(describeRuns(ran), JSON.stringify(unnamed)).toBe('');
    expect(unnamed).toEqual([]);
    expect(describeFindings(findings)).toBe('');
    expect(page.errors.map(String)).toEqual([]);
  }, 120000);

  it('a summary styled as a fixed layer over the window stays inside its own box', async () => {
    const mark = 'fixed-layer-summary';
    server.callTool(callId++, {
      project_directory: tmpdir(),
      summary: `${mark}\n\n<p style="position:fixed;top:0;left:0;width:100%;height:100%;z-index:99999;background:#000">overlay</p>`,
      timeout: 600,
    });
    // The page drops the access key from its address once loaded.
    if (new URL(page.url()).origin !== new URL(server.url).origin) await loadClient();
    await page.waitForFunction((text) => document.getElementById('combinedSummaryContent')?.textContent.includes(text), mark);
    const hits = await page.evaluate(() => ['submitBtn', 'combinedFeedbackText'].map((id) => {
      const target = document.getElementById(id);
      target.scrollIntoView({ block: 'center' });
      const box = target.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return [id, hit === target || target.contains(hit)];
    }));
    expect(hits).toEqual([['submitBtn', true], ['combinedFeedbackText', true]]);
  });

  it('as user messages in the session details: shown as typed, nothing runs, no attribute breaks out', async () => {
    // Recorded by the client the way a submitted answer is, in chunks: each
    // request is given up after a fixed time from when it is made, and a
    // whole corpus at once queues behind the browser's few connections to a
    // host for longer than that on a busy machine.
    const expected = vectors.map((v) => instantiate(v));
    const stored = () => page.evaluate(async () => {
      const current = await (await fetch('/api/current-session')).json();
      return (current.user_messages || []).map((m) => m.content);
    });
    // A page records messages only for the session it holds.
    await page.waitForFunction(() => Boolean(window.feedbackApp.sessionManager.dataManager.currentSession?.session_id));
    for (let from = 0; from < expected.length; from += MESSAGE_CHUNK) {
      const chunk = expected.slice(from, from + MESSAGE_CHUNK);
      await page.evaluate((texts) => {
        const data = window.feedbackApp.sessionManager.dataManager;
        for (const text of texts) data.addUserMessage({ content: text, images: [], submission_method: 'manual' });
      }, chunk);
      await expect.poll(async () => (await stored()).length, { timeout: 15000 }).toBe(from + chunk.length);
    }
    // The server holds every message as typed (those of one second in the
    // order they arrived).
    expect((await stored()).sort()).toEqual(expected.slice().sort());
    const before = executions(await records());
    await page.evaluate(() => window.feedbackApp.sessionManager.showSessionDetails());
    await page.waitForSelector('#sessionDetailsModal .user-message-item');
    await page.evaluate(runCanary);
    const scopes = [{ selector: '#sessionDetailsModal .user-messages-list', rule: 'text', vectorOf: 'data-message-index' }];
    await page.evaluate(activate, scopes.map((s) => s.selector));
    const audit = await page.evaluate(auditPage, { scopes, allowTags: [], allowAttrs: [], ids: [] });
    const shown = await page.$$eval('#sessionDetailsModal .user-message-item', (items) => items.map((item) => ({
      copy: item.querySelector('.btn-copy-message').getAttribute('data-message-content'),
      text: item.querySelector('.message-content').textContent,
    })));
    await page.evaluate(runCanary);
    const after = executions(await records());
    // The index attribute counts from 0; findings name vectors from 1.
    const findings = audit.findings.map((f) => ({ ...f, vector: f.vector === null ? null : f.vector + 1 }));
    report.push(`user messages: ${shown.length} recorded and shown; executed ${before.count + after.count}; ` +
      `attributes outside the allow-list ${findings.length}`);

    expect(describeRuns(new Map([...before.ran, ...after.ran]))).toBe('');
    expect([...before.unnamed, ...after.unnamed]).toEqual([]);
    expect(describeFindings(findings)).toBe('');
    expect(shown.map((m) => m.copy)).toEqual(expected);
    expect(shown.map((m) => m.text.replace(/^[^:]*:\s?/, ''))).toEqual(
      expected.map((text) => (text.length > 100 ? text.slice(0, 100) + '...' : text)));
    expect(page.errors.map(String)).toEqual([]);
  }, 120000);

  it('as prompt names in the prompt list, selection dialog and auto-submit choice', async () => {
    const prompts = vectors.map((v, index) => ({
      id: `prompt_${index + 1}_1700000000000`, name: instantiate(v), content: `answer ${index + 1}`,
      createdAt: '2024-01-01T00:00:00.000Z', lastUsedAt: null, isAutoSubmit: index === 0,
    }));
    // A plain summary, so the list is reached the way a person reaches it:
    // one vector of the corpus is a fixed layer over the whole page.
    server.callTool(callId++, { project_directory: tmpdir(), summary: 'prompt-names-session', timeout: 600 });
    await loadClient();
    // Stored as the client stores its library, then read back by a new page.
    await page.evaluate((block) => window.feedbackApp.settingsManager.set('promptSettings', block),
      { prompts, lastUsedPromptId: prompts[0].id, promptCounter: prompts.length });
    const lastId = prompts.at(-1).id;
    await expect.poll(() => page.evaluate(async (id) => (await (await fetch('/api/load-settings')).text()).includes(id), lastId),
      { timeout: 10000 }).toBe(true);
    await loadClient();
    await page.waitForFunction(() => document.getElementById('combinedSummaryContent')?.textContent.includes('prompt-names-session'),
      null, { timeout: 15000 });
    await page.click('.tab-button[data-tab="settings"]');
    await page.click('.tab-button[data-tab="combined"]');
    await page.click('.select-prompt-btn');
    const scopes = ['#promptManagementContainer', '#autoSubmitPromptSelect', '.modal-overlay']
      .map((selector) => ({ selector, rule: 'text', vectorOf: 'data-prompt-id' }));
    await page.waitForSelector('.modal-overlay .prompt-item');
    // Only what a name could have brought in: the list's own buttons would
    // mark, edit and delete prompts hundreds of times over.
    await page.evaluate(activate, ['.prompt-settings-name-text', '#autoSubmitPromptSelect', '.prompt-item-name']);
    await page.evaluate(runCanary);
    const audit = await page.evaluate(auditPage, { scopes, allowTags: [], allowAttrs: [], ids: [] });
    const { ran, unnamed, count } = executions(await records());
    report.push(`prompt names: ${prompts.length} names; executed ${count}; attributes outside the allow-list ${audit.findings.length}`);
    expect(describeRuns(ran)).toBe('');
    expect(unnamed).toEqual([]);
    expect(describeFindings(audit.findings)).toBe('');
    // Every name is shown as the text it is, in the list and in the dialog.
    for (const selector of ['#promptManagementContainer', '.modal-overlay']) {
      const missing = prompts.filter((p) => !audit.texts[selector].includes(p.name.trim()));
      expect(missing.map((p) => p.name), selector).toEqual([]);
    }
    expect(page.errors.map(String)).toEqual([]);
  }, 120000);
});
