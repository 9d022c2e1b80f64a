// The shell as its pages see it: the loading page under its content-security
// policy, notifications allowed up front, local storage kept across runs.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { shellBinary } from './support/paths.mjs';
import { screenshot, screenshotOnFailure, startProcess, stopAll } from './support/desktop.mjs';
import { reporterScript, startPageServer } from './support/page-server.mjs';
import { makeShellHome } from './support/shell-home.mjs';

const run = promisify(execFile);
let servers = [];
let home;

async function server(options) {
  const s = await startPageServer(options);
  servers.push(s);
  return s;
}

function page(body) {
  return `<!doctype html><html><head><meta charset="utf-8"></head><body><script>${reporterScript()}
(async function () { try { ${body} } catch (error) { report('page-error', String(error)); } })();
</script></body></html>`;
}

async function pixel(file, x, y) {
  const { stdout } = await run('convert', [file, '-format', `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, 'info:']);
  return stdout.trim().split(',').map(Number);
}

describe('desktop shell pages', () => {
  beforeEach((context) => {
    screenshotOnFailure(context);
    home = makeShellHome();
  });
  afterEach(async () => {
    await stopAll();
    await Promise.all(servers.map((s) => s.close()));
    servers = [];
    home.remove();
  });

  it('runs the loading page with its inline script and nonce-styled look under the policy', async () => {
    const backend = await server({ healthDelayMs: 2500, pages: { '/': page("report('arrived', location.href);") } });
    // A leading space keeps the set-up step from navigating (not an absolute
    // URL to it) while the page's fetch and redirect trim it: so only the
    // loading page's own script can bring the window here.
    startProcess(shellBinary, [], { env: { ...home.env, MCP_WEB_URL: ` ${backend.url}`, WEBKIT_DISABLE_COMPOSITING_MODE: '1' } });
    for (let i = 0; i < 60 && !backend.requests.some((r) => r.path === '/health'); i++) {
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(backend.requests.map((r) => r.path)).toContain('/health');
    // While the probe hangs the loading page is on screen: its gradient comes
    // from the style element that only the response's nonce lets in.
    const shot = await screenshot('loading-page');
    const [r, g, b] = await pixel(shot, 380, 160);  // just inside the window's top-left corner
    expect(b).toBeGreaterThan(180);
    expect(r).toBeLessThan(140);
    expect(g).toBeLessThan(140);
    const arrived = await backend.waitForReport((x) => x.name === 'arrived');
    expect(arrived.value).toBe(`${backend.url}/`);
  });

  it('grants notifications to the backend page up front', async () => {
    const backend = await server({ pages: { '/': page("report('permission', Notification.permission);") } });
    startProcess(shellBinary, [], { env: { ...home.env, MCP_WEB_URL: `${backend.url}/` } });
    expect((await backend.waitForReport((r) => r.name === 'permission')).value).toBe('granted');
  });

  it('keeps local storage under the user data folder across restarts', async () => {
    const backend = await server({ pages: { '/': page(`
      var before = localStorage.getItem('notificationTriggerMode');
      localStorage.setItem('notificationTriggerMode', 'always');
      report('stored', String(before));
      setTimeout(function () { window.close(); }, 300);
    `) } });
    const env = { ...home.env, MCP_WEB_URL: `${backend.url}/` };
    const first = startProcess(shellBinary, [], { env });
    await backend.waitForReport((r) => r.name === 'stored');
    await first.exited;
    const second = startProcess(shellBinary, [], { env });
    await backend.waitForReport((r) => r.name === 'stored' && r.value === 'always');
    await second.exited;
    expect(backend.reports.filter((r) => r.name === 'stored').map((r) => r.value)).toEqual(['null', 'always']);
  });
});
