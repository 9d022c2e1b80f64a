// The real client page, served by the real companion backend, in Chromium:
// it starts, connects over the WebSocket and shows the demo summary.
import { tmpdir } from 'node:os';
import { beforeAll, describe, expect, it } from 'vitest';
import { buildBundle } from '../../scripts/bundle-client.mjs';
import { useBrowser } from './support/browser-test.mjs';

describe('real client on the real server', () => {
  const ui = useBrowser();
  let server;
  let url;

  beforeAll(async () => {
    server = await ui.startRealServer(['serve', '--demo'], { env: { MCP_BRENVAR_DESKTOP: '/bin/false' } });
    url = server.url;  // the address with the access key
  });

  // As the window's loading page does it: a page of another site sends the
  // tab to the keyed address; the cookie set there must carry the page's
  // own requests and its WebSocket, though SameSite=Strict.
  it('works when another site navigates to the keyed address', async () => {
    const page = await ui.openPage();
    const { port } = new URL(url);
    await page.goto(`http://localhost:${port}/health`);
    await page.evaluate((address) => { window.location.href = address; }, url);
    await page.getByRole('heading', { name: 'What changed' }).first().waitFor({ timeout: 15000 });
    await expect.poll(() => page.evaluate(() => {
      const manager = window.feedbackApp && window.feedbackApp.webSocketManager;
      return Boolean(manager && typeof manager.isReady === 'function' && manager.isReady());
    }), { timeout: 10000 }).toBe(true);
    const settings = await page.evaluate(async () => (await fetch('/api/load-settings')).status);
    expect(settings).toBe(200);
  });

  it('refuses a page that does not carry the key', async () => {
    const page = await ui.openPage();
    const { origin } = new URL(url);
    const answer = await page.goto(`${origin}/`);
    expect(answer.status()).toBe(401);
    expect(await page.textContent('body')).toContain('mcp-brenvar-desktop');
  });

  // Users get one bundle the build joined from the client's files; the page
  // must start on it alone, and it must be those files as they are now.
  it('loads the client as the one bundle of its sources and starts on it', async () => {
    const page = await ui.openPage();
    const scripts = [];
    page.on('request', (request) => { if (request.resourceType() === 'script') scripts.push(new URL(request.url()).pathname); });
    await page.goto(`${url}/`);
    await expect.poll(() => page.evaluate(() => Boolean(window.feedbackApp && window.feedbackApp.isInitialized)), { timeout: 15000 }).toBe(true);
    expect(scripts).toEqual(['/static/js/bundle/client.js']);

    const served = await page.evaluate(async () => {
      const answer = await fetch('/static/js/bundle/client.js');
      return { text: await answer.text(), type: answer.headers.get('content-type'), tag: answer.headers.get('etag') };
    });
    expect(served.type).toBe('text/javascript; charset=utf-8');
    expect(served.tag).toMatch(/^"[0-9a-f]{32}"$/);
    expect(served.text === buildBundle().code, 'the served bundle is not its sources joined now: build again').toBe(true);

    expect(page.consoleMessages.filter((m) => m.type === 'error'), server.log()).toEqual([]);
    expect(page.errors).toEqual([]);
  });

  it('starts, connects and shows the demo summary', async () => {
    const page = await ui.openPage();
    await page.goto(`${url}/`);
    // The summary is Markdown rendered into the page: a heading and a table.
    await page.getByRole('heading', { name: 'What changed' }).first().waitFor({ timeout: 15000 });
    await expect.poll(() => page.locator('table').count(), { timeout: 5000 }).toBeGreaterThan(0);
    await expect.poll(() => page.evaluate(() => {
      const manager = window.feedbackApp && window.feedbackApp.webSocketManager;
      return Boolean(manager && typeof manager.isReady === 'function' && manager.isReady());
    }), { timeout: 10000 }).toBe(true);

    const blocked = page.consoleMessages.filter((m) => /Content Security Policy/i.test(m.text));
    expect(blocked, server.log()).toEqual([]);
    expect(page.errors).toEqual([]);
  });

  // The page carries the session it was rendered for, written into it by the
  // backend, and shows it without asking: a summary that tries to end that
  // block, open a comment or run a script stays the agent's text.
  it('shows the session it was rendered for from the page itself, whatever its summary holds', async () => {
    const agent = await ui.startRealServer(['mcp'], { env: { MCP_BRENVAR_DESKTOP: '/bin/true' } });
    agent.initialize();
    const summary = '# Carried in the page\n\n</script><script>window.__ran = 1</script><!-- & -->'
      + ' \u2028 "quoted" \\ __BRENVAR_SESSION_ID__ __BRENVAR_SESSION_RECORD__ 漢字';
    agent.callTool('rendered', { project_directory: tmpdir(), summary, timeout: 600 });
    const page = await ui.openPage();
    // The call reaches the server's hub a moment after it is written.
    await expect.poll(async () => {
      await page.goto(`${agent.url}/`);
      return page.evaluate(() => document.getElementById('renderedSession').textContent !== 'null');
    }, { timeout: 10000 }).toBe(true);
    const asked = [];
    page.on('request', (request) => asked.push(new URL(request.url()).pathname));
    page.on('websocket', () => asked.push('/ws'));
    await page.goto(`${agent.url}/`);
    await page.getByRole('heading', { name: 'Carried in the page' }).first().waitFor({ timeout: 15000 });
    await expect.poll(() => asked.includes('/ws'), { timeout: 10000 }).toBe(true);

    const carried = await page.evaluate(() => JSON.parse(document.getElementById('renderedSession').textContent));
    expect(carried.summary).toBe(summary);
    expect(await page.evaluate(() => window.__ran)).toBeUndefined();
    expect(await page.locator('#combinedSummaryContent script').count()).toBe(0);
    // Not asked for while the page started: only the socket's later report
    // of the session refreshes it from the backend.
    const firstAsked = asked.indexOf('/api/current-session');
    expect(firstAsked === -1 || firstAsked > asked.indexOf('/ws'), asked.join(' ')).toBe(true);
    const blocked = page.consoleMessages.filter((m) => /Content Security Policy/i.test(m.text));
    expect(blocked, agent.log()).toEqual([]);
    expect(page.errors).toEqual([]);
  });
});
