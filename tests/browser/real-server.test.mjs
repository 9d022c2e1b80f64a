// The real client page, served by the real companion backend, in Chromium:
// it starts, connects over the WebSocket and shows the demo summary.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage } from './support/browser.mjs';
import { backendAddress, runtimeFolder } from '../fullstack/support/backend-access.mjs';
import { freePort } from '../support/free-port.mjs';
import { sanitizerOptions, watchProcess } from '../support/process-watch.mjs';

const binDir = process.env.BRENVAR_BIN_DIR || join(import.meta.dirname, '../../build/bin');


describe('real client on the real server', () => {
  let browser;
  let server;
  let dataDir;
  let url;
  let runtimeDir;
  let watched;

  beforeAll(async () => {
    const port = await freePort();
    dataDir = mkdtempSync(join(tmpdir(), 'brenvar-browser-'));
    url = `http://127.0.0.1:${port}`;
    runtimeDir = runtimeFolder();
    server = spawn(join(binDir, 'mcp-brenvar-server'), ['serve', '--demo', '--port', String(port), '--data-dir', dataDir], {
      env: { ...process.env, MCP_BRENVAR_DESKTOP: '/bin/false', XDG_RUNTIME_DIR: runtimeDir, ASAN_OPTIONS: sanitizerOptions() },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    watched = watchProcess(server, 'mcp-brenvar-server serve --demo');
    for (let i = 0; i < 200; i += 1) {
      try { if ((await fetch(`${url}/health`)).ok) break; } catch { /* not up yet */ }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    url = await backendAddress(runtimeDir);  // the address with the access key
    browser = await launchBrowser();
  });

  afterAll(async () => {
    await browser?.close();
    await watched?.stop();
    rmSync(dataDir, { recursive: true, force: true });
    rmSync(runtimeDir, { recursive: true, force: true });
  });

  // As the window's loading page does it: a page of another site sends the
  // tab to the keyed address; the cookie set there must carry the page's
  // own requests and its WebSocket, though SameSite=Strict.
  it('works when another site navigates to the keyed address', async () => {
    const page = await openPage(browser);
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
    await page.close();
  });

  it('refuses a page that does not carry the key', async () => {
    const page = await openPage(browser);
    const { origin } = new URL(url);
    const answer = await page.goto(`${origin}/`);
    expect(answer.status()).toBe(401);
    expect(await page.textContent('body')).toContain('mcp-brenvar-desktop');
    await page.close();
  });

  it('starts, connects and shows the demo summary', async () => {
    const page = await openPage(browser);
    await page.goto(`${url}/`);
    // The summary is Markdown rendered into the page: a heading and a table.
    await page.getByRole('heading', { name: 'What changed' }).first().waitFor({ timeout: 15000 });
    await expect.poll(() => page.locator('table').count(), { timeout: 5000 }).toBeGreaterThan(0);
    await expect.poll(() => page.evaluate(() => {
      const manager = window.feedbackApp && window.feedbackApp.webSocketManager;
      return Boolean(manager && typeof manager.isReady === 'function' && manager.isReady());
    }), { timeout: 10000 }).toBe(true);

    const blocked = page.consoleMessages.filter((m) => /Content Security Policy/i.test(m.text));
    expect(blocked, watched.stderr).toEqual([]);
    expect(page.errors).toEqual([]);
  });
});
