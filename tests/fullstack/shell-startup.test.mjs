// The real desktop shell under Xvfb: its start-up lines, the set-up step,
// the shell commands through the bridge, the window, and its exits.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { inject } from 'vitest';
import { shellBinary } from './support/paths.mjs';
import { screenshotOnFailure, startProcess, stopAll } from './support/desktop.mjs';
import { reporterScript, startPageServer } from './support/page-server.mjs';
import { makeShellHome } from './support/shell-home.mjs';

const defaultPortBackend = new URL('./support/default-port-backend.mjs', import.meta.url).pathname;

const run = promisify(execFile);
const START_LINE = '正在啟動 MCP Brenvar 桌面應用程式...';
const DONE_LINE = 'MCP Brenvar 桌面應用程式已完成初始化';

let servers = [];
let homes = [];

async function server(options) {
  const s = await startPageServer(options);
  servers.push(s);
  return s;
}

function shell(env = {}) {
  const home = makeShellHome();
  homes.push(home);
  return startProcess(shellBinary, [], { env: { ...home.env, ...env } });
}

// A page that runs `body` with report() and the bridge at hand.
function page(body) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>test page</title></head><body>
<script>${reporterScript()}
report('loaded', location.href);
(async function () { try { ${body} } catch (error) { report('page-error', String(error)); } })();
</script></body></html>`;
}

async function xdotool(...args) {
  const { stdout } = await run('xdotool', args, { env: { ...process.env, DISPLAY: inject('display') } });
  return stdout.trim();
}

describe('desktop shell start-up', () => {
  beforeEach((context) => screenshotOnFailure(context));
  afterEach(async () => {
    await stopAll();
    await Promise.all(servers.map((s) => s.close()));
    servers = [];
    homes.forEach((h) => h.remove());
    homes = [];
  });

  it('prints its lines in order and loads MCP_WEB_URL; the page gets that address through the bridge', async () => {
    const backend = await server({ pages: { '/': page(`
      var bridge = window.__BRENVAR__;
      report('bridge', typeof bridge);
      report('backend-url', await bridge.core.invoke('get_backend_url'));
      report('web-url', await bridge.core.invoke('get_web_url'));
      await bridge.core.invoke('set_web_url', { url: 'q' });
      await bridge.core.invoke('set_desktop_mode', { enabled: true });
      report('desktop-mode', await bridge.core.invoke('is_desktop_mode'));
      await bridge.core.invoke('get_backend').then(
        function (v) { report('prefix', 'answered ' + v); },
        function (e) { report('prefix', 'refused: ' + e.message); });
      await bridge.core.invoke('set_web_url', { url: 7 }).then(
        function () { report('bad-arg', 'answered'); },
        function (e) { report('bad-arg', e.message); });
      report('done', 'yes');
    `) } });
    const url = `${backend.url}/`;
    const desktop = shell({ MCP_WEB_URL: url });

    await backend.waitForReport((r) => r.name === 'done');
    const value = (name) => backend.reports.find((r) => r.name === name)?.value;
    expect(value('bridge')).toBe('object');
    expect(value('backend-url')).toBe(url);
    expect(value('web-url')).toBe('');
    expect(value('desktop-mode')).toBe('false');
    expect(value('prefix')).toMatch(/^refused: unknown command `get_backend`/);
    expect(value('bad-arg')).toMatch(/`set_web_url`.*`url`/);

    await desktop.waitForOutput(/設置桌面模式: true\n/);
    expect(desktop.lines()).toEqual([
      START_LINE, `檢測到 Web URL: ${url}`, DONE_LINE, '設置 Web URL: q', '設置桌面模式: true',
    ]);
    // The page came from the backend the shell was pointed at, once.
    expect(backend.reports.filter((r) => r.name === 'loaded').map((r) => r.value)).toEqual([url]);
  });

  it('delivers events from the native side to the page listeners until they unlisten', async () => {
    const backend = await server({ pages: { '/': page(`
      var bridge = window.__BRENVAR__;
      var heard = [];
      // Events arrive in the order they were sent: once a sentinel sent last
      // is back, any event sent before it has arrived or never will.
      var sentinelsDue = {};
      await bridge.event.listen('sentinel', function (event) { sentinelsDue[event.payload](); });
      function roundTrip(name) {
        return new Promise(function (r) { sentinelsDue[name] = r; bridge.event.emit('sentinel', name); });
      }
      var unlisten = await bridge.event.listen('saved', function (event) { heard.push(event.payload); });
      await bridge.event.listen('other', function () { heard.push('wrong listener'); });
      await bridge.event.emit('saved', { n: 1, text: '中文' });
      await bridge.event.emitTo('main', 'saved', 2);
      await bridge.event.emitTo('settings', 'saved', 'for another window');
      await roundTrip('before unlisten');
      await unlisten();
      await bridge.event.emit('saved', 3);
      await roundTrip('after unlisten');
      report('heard', heard);
      report('labels', [bridge.webview.getCurrentWebview().label, bridge.window.getCurrentWindow().label]);
      await bridge.core.invoke('set_web_url', { url: function () {} }).then(
        function () { report('function-arg', 'answered'); }, function (e) { report('function-arg', e.message); });
    `) } });
    shell({ MCP_WEB_URL: `${backend.url}/` });
    const heard = await backend.waitForReport((r) => r.name === 'heard');
    expect(JSON.parse(heard.value)).toEqual([{ n: 1, text: '中文' }, 2]);
    expect(JSON.parse((await backend.waitForReport((r) => r.name === 'labels')).value)).toEqual(['main', 'main']);
    // A function is not data: the key counts as missing, and the call is still answered.
    expect((await backend.waitForReport((r) => r.name === 'function-arg')).value).toMatch(/`set_web_url`.*`url`/);
  });

  it('opens one window of 1200 x 800, centred, no smaller than 800 x 600', async () => {
    const desktop = shell({ MCP_WEB_URL: 'http://127.0.0.1:9/' });
    await desktop.waitForOutput(new RegExp(DONE_LINE));
    const id = (await xdotool('search', '--sync', '--onlyvisible', '--name', '^MCP Brenvar$')).split('\n')[0];
    const geometry = Object.fromEntries((await xdotool('getwindowgeometry', '--shell', id))
      .split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
    expect([geometry.WIDTH, geometry.HEIGHT]).toEqual([1200, 800]);
    expect([geometry.X, geometry.Y]).toEqual([(1920 - 1200) / 2, (1080 - 800) / 2]);
    // Xvfb runs no window manager, so the minimum is read from the hints the
    // window gives one.
    const { stdout } = await run('xprop', ['-id', id, 'WM_NORMAL_HINTS'], { env: { ...process.env, DISPLAY: inject('display') } });
    expect(stdout).toMatch(/program specified minimum size: 800 by 600/);
  });

  it("ends when a page closes its window", async () => {
    const backend = await server({ pages: { '/': page(`
      report('closing', 'now');
      setTimeout(function () { window.close(); }, 100);
    `) } });
    const desktop = shell({ MCP_WEB_URL: `${backend.url}/` });
    await backend.waitForReport((r) => r.name === 'closing');
    const exit = await Promise.race([desktop.exited, new Promise((r) => setTimeout(() => r('still running'), 10000))]);
    expect(exit).toEqual({ code: 0, signal: null });
  });

  it('refuses to close the window through the window object', async () => {
    const backend = await server({ pages: { '/': page(`
      await window.__BRENVAR__.window.getCurrentWindow().close().then(
        function () { report('close', 'closed'); }, function (e) { report('close', e.message); });
    `) } });
    const desktop = shell({ MCP_WEB_URL: `${backend.url}/` });
    const report = await backend.waitForReport((r) => r.name === 'close');
    expect(report.value).toMatch(/`window:close` not allowed/);
    expect(desktop.child.exitCode).toBe(null);
  });

  it("routes the platform's log records through the level filter of BRENVAR_LOG", async () => {
    const cases = [
      { filter: undefined, style: 'never', shows: false },
      { filter: 'debug', style: 'never', shows: true },
      { filter: 'warn,GLib-GIO=debug', style: 'never', shows: true },
      { filter: 'GLib-GIO=info', style: 'never', shows: false },
      { filter: 'debug', style: 'always', shows: true, coloured: true },
    ];
    for (const { filter, style, shows, coloured = false } of cases) {
      const desktop = shell({ MCP_WEB_URL: 'http://127.0.0.1:9/', BRENVAR_LOG: filter, BRENVAR_LOG_STYLE: style });
      await desktop.waitForOutput(new RegExp(DONE_LINE));
      // Stopping drains its standard error to the end: every record is in.
      await desktop.stop();
      const label = `BRENVAR_LOG=${filter} BRENVAR_LOG_STYLE=${style}`;
      expect(/\[GLib-GIO\] \[(\x1b\[[0-9;]*m)?debug/.test(desktop.stderr), label).toBe(shows);
      expect(desktop.stderr.includes('\x1b['), label).toBe(coloured);
      // Records never reach standard output, which carries only the shell's lines.
      expect(desktop.lines()).toEqual([START_LINE, '檢測到 Web URL: http://127.0.0.1:9/', DONE_LINE]);
    }
  });

  it('exits with the failure message when there is no display', async () => {
    const desktop = shell({ DISPLAY: '', WAYLAND_DISPLAY: '' }).allowExit(1);
    const exit = await desktop.exited;
    expect(exit).toEqual({ code: 1, signal: null });
    expect(desktop.lines()).toEqual([START_LINE]);
    expect(desktop.stderr).toMatch(/執行 MCP Brenvar 桌面應用程式時發生錯誤: .*DISPLAY/);
  });

  it('without MCP_WEB_URL the loading page probes 127.0.0.1:8765/health and hands over', async () => {
    // A network of its own keeps the default port free even while the app runs.
    const home = makeShellHome();
    homes.push(home);
    const run = startProcess('unshare', ['-rn', process.execPath, defaultPortBackend, shellBinary], { env: home.env });
    await run.waitForOutput(/"handed-over"/);
    const events = run.lines().map((line) => JSON.parse(line));
    expect(events.find((e) => e.report?.name === 'handed-over').report.value).toBe('http://127.0.0.1:8765/');
    expect(events.filter((e) => e.request).map((e) => e.request)).toContain('/health');
    expect(events.filter((e) => 'shell' in e).map((e) => e.shell)).toEqual([START_LINE, DONE_LINE]);
  });
});
