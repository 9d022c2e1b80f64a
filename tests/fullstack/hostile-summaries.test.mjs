// The hostile-markup corpus as agent summaries in the real window: an agent
// (the MCP SDK client) calls the real server, which starts the real shell,
// with its page's content-security policy in force. A vector that runs writes
// its mark into the page, so the text a person sees would show it; the markup
// the window hands to the clipboard is audited against the allow-lists.
import { execFile } from 'node:child_process';
import { tmpdir } from 'node:os';
import { promisify } from 'node:util';
import { JSDOM } from 'jsdom';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { screenshot, screenshotOnFailure } from './support/desktop.mjs';
import { freePort } from './support/mcp-client.mjs';
import { connectPageScript, pageScriptEnv } from './support/page-script.mjs';
import { connectAgent } from './support/sdk-agent.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { endProcess, findWindow, waitForWindowText, windowText, xdotool } from './support/x-window.mjs';
import {
  auditPage, batchStart, loadVectors, payloads, runCanary, summaryOf, swallowed,
} from '../support/xss-corpus.mjs';

const SUMMARY_TAGS = ['h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'br', 'strong', 'em', 'code', 'pre', 'ul', 'ol', 'li',
  'blockquote', 'a', 'hr', 'del', 's', 'table', 'thead', 'tbody', 'tr', 'td', 'th'];
const SUMMARY_ATTRS = ['href', 'title', 'class', 'align', 'style'];
const BATCH = 300;
const MARK = /9021(\d{4})/g;  // windowMark: 90210000 + the vector's id

const run = promisify(execFile);

/** The markup of the last copy, as the window put it on the clipboard. */
async function copiedMarkup() {
  const env = { ...process.env, DISPLAY: inject('display') };
  return (await run('xclip', ['-o', '-selection', 'clipboard', '-t', 'text/html'],
    { timeout: 3000, env, maxBuffer: 64 * 1024 * 1024 })).stdout;
}

// The window's markup audited by the same rule as in Chromium, in a page
// that runs none of it.
function auditMarkup(html, ids) {
  const dom = new JSDOM(html, { runScripts: 'outside-only' });
  const args = {
    scopes: [{ selector: '#combinedSummaryContent', rule: 'summary', vectorOf: 'marks' }],
    allowTags: SUMMARY_TAGS, allowAttrs: SUMMARY_ATTRS, ids,
  };
  // WebKit's copy writes a space at the edge of an inline element as this
  // span; it is the clipboard's spelling of a text node, not the page's.
  for (const space of dom.window.document.querySelectorAll('span.Apple-converted-space')) {
    if (space.attributes.length === 1 && space.children.length === 0) space.replaceWith(space.textContent);
  }
  const found = dom.window.document.querySelectorAll('#combinedSummaryContent').length;
  const result = dom.window.eval(`(${auditPage.toString()})(${JSON.stringify(args)})`);
  dom.window.close();
  return { ...JSON.parse(JSON.stringify(result)), found };
}

describe('hostile summaries in the real window', () => {
  const vectors = loadVectors();
  let home;
  let agent;
  let windowPid;
  let inspectorPort;
  let page;

  beforeAll(async () => {
    home = makeShellHome();
    inspectorPort = await freePort();
    agent = await connectAgent({
      name: 'hostile-agent',
      env: { ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...pageScriptEnv(inspectorPort) },
    });
  }, 30000);

  afterAll(async () => {
    page?.close();
    await agent?.close();
    await endProcess(windowPid);
    home?.remove();
  });

  it('run none of the corpus and keep no attribute outside the allow-list', async (context) => {
    screenshotOnFailure(context);
    let pending = vectors.slice();
    let batch = 0;
    let windowId;
    const findings = [];
    const ran = new Set();
    const calls = [];
    while (pending.length) {
      const group = pending.slice(0, BATCH);
      batch += 1;
      const summary = summaryOf(batch, group, payloads.visibleMark);
      // Each call replaces the one before; the last is answered at the end.
      calls.push(agent.client.callTool({ name: 'interactive_feedback', arguments: {
        project_directory: tmpdir(), summary, timeout: 600,
      } }, undefined, { timeout: 120000 }).catch((error) => ({ error })));
      if (!windowId) {
        windowId = await findWindow(40000);
        windowPid = Number(await xdotool('getwindowpid', windowId));
        page = await connectPageScript(inspectorPort, 60000);
      }
      await waitForWindowText(windowId, new RegExp(batchStart(batch)), 40000);
      // Images fail and animations run: a canary of each kind the page's
      // policy lets through (frames it does not) reports after them.
      await page.evaluate(`(${runCanary})(['image', 'animation', 'timer']); true`);
      await page.waitFor('window.__canaryReported', 'the canary\'s reports', 20000);
      const text = await windowText(windowId);
      const html = await copiedMarkup();
      for (const [, id] of text.matchAll(MARK)) ran.add(Number(id));
      for (const [, id] of html.matchAll(MARK)) ran.add(Number(id));
      expect(text, 'the page is still the client').toContain(batchStart(batch));
      const audit = auditMarkup(html, group.map((v) => v.id));
      expect(audit.found, 'the copied markup holds the summary').toBeGreaterThan(0);
      findings.push(...audit.findings);
      const left = swallowed(group, text);
      pending = [...left, ...pending.slice(group.length)];
    }
    await screenshot('hostile-summaries-last-batch');
    console.log(`hostile summaries in the window: ${vectors.length} vectors in ${batch} agent calls; ` +
      `executed ${ran.size}; attributes or elements outside the allow-list ${findings.length}`);

    expect([...ran].map((id) => `#${id}: ${vectors[id - 1]?.template}`)).toEqual([]);
    expect(findings.map((f) => `#${f.vector} ${f.problem} <${f.tag} ${f.attribute ?? ''}="${f.value ?? ''}">`)).toEqual([]);

    // The window still answers: the last call gets the typed reply.
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+i');
    await xdotool('type', '--window', windowId, '--delay', 15, 'read it all');
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
    const last = await calls.at(-1);
    expect(last.error, agent.stderr).toBeUndefined();
    expect(last.content).toEqual([{ type: 'text', text: 'read it all' }]);
  }, 150000);
});
