// Links in the agent's summary to other services on the machine: a click
// hands them to the system's default handler (a recorder, see
// support/shell-home.mjs) and the window stays on the answer being typed.
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { screenshot, screenshotOnFailure } from './support/desktop.mjs';
import { freePort, startMcpServer } from './support/mcp-client.mjs';
import { connectPageScript, pageScriptEnv } from './support/page-script.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { clearClipboard, clickControl, copiedText, endProcess, findWindow, waitForWindowText, xdotool } from './support/x-window.mjs';

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Something really listens on the other port, on both loopback addresses, so
// a navigation the window wrongly let through would load a page.
async function startLocalService() {
  const requests = [];
  const service = createServer((request, response) => {
    requests.push(request.url);
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><h1>Another local service took the window</h1>');
  });
  const port = await freePort();
  await new Promise((resolve) => service.listen({ port, host: '::', ipv6Only: false }, resolve));
  return { port, requests, close: () => new Promise((resolve) => {
    service.close(resolve);
    service.closeAllConnections();
  }) };
}

// The feedback box's own text, read through the clipboard from inside it.
async function typedText(windowId) {
  await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+i');
  await clearClipboard();
  await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+a', 'ctrl+c');
  return copiedText();
}

// The script engine's settings (JSC_*) in the environment of the window's
// web process: a child of the window's process named by WebKit.
function webProcessEngineSettings(windowPid) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [, name, rest] = stat.match(/^\d+ \((.*)\) (.*)$/s);
      if (!name.startsWith('WebKitWebProces') || Number(rest.split(' ')[1]) !== windowPid) continue;
      return readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').filter((line) => line.startsWith('JSC_')).sort();
    } catch {
      // a process that ended meanwhile
    }
  }
  return null;
}

// The n-th heading's link in the summary box (each link is a heading).
const summaryLink = (index) => `#combinedSummaryContent h1:nth-of-type(${index + 1}) a`;

describe('loopback links in the summary', () => {
  let home;
  let mcp;
  let service;
  let windowPid;
  let page;

  beforeEach((context) => {
    screenshotOnFailure(context);
    home = makeShellHome();
  });
  afterEach(async () => {
    page?.close();
    await mcp?.close();
    await endProcess(windowPid);
    await service?.close();
    home.remove();
  });

  it('go to the system handler and leave the typed answer in place', async () => {
    service = await startLocalService();
    const inspectorPort = await freePort();
    mcp = await startMcpServer({ env: { ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...pageScriptEnv(inspectorPort) } });
    await mcp.webReady();
    await mcp.initialize();

    // Each link is a heading long enough to wrap over several lines.
    const links = [
      { host: '127.0.0.1', url: `http://127.0.0.1:${service.port}/from-summary` },
      { host: 'localhost', url: `http://localhost:${service.port}/from-summary` },
    ];
    const summary = links.map(({ host, url }) =>
      `# [${`Preview on ${host} `.repeat(12)}](${url})`).join('\n\n') + '\n\nThe preview links end here.';
    const answer = mcp.callFeedback({ project_directory: '/tmp/brenvar-fullstack/demo-project', summary, timeout: 600 }, 150000);

    const windowId = await findWindow();
    windowPid = Number(await xdotool('getwindowpid', windowId));
    await waitForWindowText(windowId, /The preview links end here\./, 40000);
    page = await connectPageScript(inspectorPort, 60000);
    const typed = 'Half of my answer, still being written';
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+i');
    await xdotool('type', '--window', windowId, '--delay', 20, typed);

    for (const [index, link] of links.entries()) {
      await wait(600);  // no double click with the one before
      await clickControl(windowId, page, summaryLink(index));
      for (let i = 0; i < 40 && home.opened().length <= index; i++) await wait(250);
      await wait(700);  // time for a navigation the window should not make
      await screenshot(`summary-links-after-${link.host}`);
      expect(home.opened(), link.host).toEqual(links.slice(0, index + 1).map((l) => l.url));
      await waitForWindowText(windowId, /The preview links end here\.[\s\S]*等待回饋/, 5000);
      expect(await typedText(windowId), link.host).toBe(typed);
    }
    expect(service.requests).toEqual([]);
    // The window's settings for its page's script engine reach its page,
    // not the programs it opens.
    expect(webProcessEngineSettings(windowPid)).toEqual(['JSC_largeHeapSize=4194304', 'JSC_useFTLJIT=false']);
    expect(home.openedEngineSettings()).toEqual([]);

    // The page is still the live one: the answer reaches the agent.
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
    const { result } = await answer;
    expect(result).toEqual({ isError: false, content: [{ type: 'text', text: typed }] });
  }, 180000);

  it('to the backend itself or a fragment go nowhere, and leave the typed answer in place', async () => {
    const inspectorPort = await freePort();
    mcp = await startMcpServer({ env: { ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...pageScriptEnv(inspectorPort) } });
    await mcp.webReady();
    await mcp.initialize();
    // A file of the backend and a query on the main page: each once took
    // the window off the form. A fragment stays on the page but must not
    // reload it or scroll the form away either.
    const links = [
      { title: 'a file', href: '/static/icon.svg' },
      { title: 'a query', href: '?x=1' },
      { title: 'a fragment', href: '#top' },
    ];
    const summary = links.map(({ title, href }) =>
      `# [${`Same origin, ${title} `.repeat(12)}](${href})`).join('\n\n') + '\n\nThe same-origin links end here.';
    const answer = mcp.callFeedback({ project_directory: '/tmp/brenvar-fullstack/demo-project', summary, timeout: 600 }, 150000);

    const windowId = await findWindow();
    windowPid = Number(await xdotool('getwindowpid', windowId));
    await waitForWindowText(windowId, /The same-origin links end here\./, 40000);
    page = await connectPageScript(inspectorPort, 60000);
    const typed = 'An answer the window must keep';
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+i');
    await xdotool('type', '--window', windowId, '--delay', 20, typed);

    for (const [index, link] of links.entries()) {
      await wait(600);
      await clickControl(windowId, page, summaryLink(index));
      await wait(1200);  // time for a navigation the window should not make
      await screenshot(`summary-links-same-origin-${link.title.replace(/ /g, '-')}`);
      await waitForWindowText(windowId, /The same-origin links end here\.[\s\S]*等待回饋/, 5000);
      expect(await typedText(windowId), link.title).toBe(typed);
    }
    expect(home.opened()).toEqual([]);

    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
    const { result } = await answer;
    expect(result).toEqual({ isError: false, content: [{ type: 'text', text: typed }] });
  }, 180000);
});
