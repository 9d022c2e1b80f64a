// What pages in the shell's window can reach: the bridge only from admitted
// top frames, and no navigation that takes the user's page away. The system's
// default handler is a recorder (see support/shell-home.mjs).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import { shellBinary } from './support/paths.mjs';
import { screenshotOnFailure, startProcess, stopAll } from './support/desktop.mjs';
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

function html(body) {
  return `<!doctype html><html><head><meta charset="utf-8"></head><body>${body}</body></html>`;
}

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function clickWindowCentre() {
  // No --sync: with the pointer already there, xdotool would wait for a move
  // that never comes. The pause keeps two clicks from making a double click.
  await wait(400);
  await run('xdotool', ['mousemove', '960', '540', 'click', '1'], {
    env: { ...process.env, DISPLAY: inject('display') },
  });
}

describe('desktop shell isolation', () => {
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

  it('gives an iframe of another origin no bridge and no answers', async () => {
    const other = await server({ host: '127.0.0.2', pages: { '/frame': html(`<script>${reporterScript()}
      (async function () {
        report('frame-bridge', typeof window.__BRENVAR__);
        var handlers = window.webkit && window.webkit.messageHandlers;
        report('frame-handler', typeof (handlers && handlers.brenvar));
        var viaTop;
        try { viaTop = typeof window.top.__BRENVAR__; } catch (error) { viaTop = 'blocked'; }
        report('frame-top', viaTop);
        // Pretend to be the isolated side handing the page a port of ours.
        var channel = new MessageChannel();
        var answered = 'no answer';
        channel.port1.onmessage = function (event) { answered = JSON.stringify(event.data); };
        window.top.postMessage({ __brenvarBridgePort: true }, '*', [channel.port2]);
        // The top page answers this after a bridge round trip of its own,
        // which comes after any answer the bridge gave the port.
        window.addEventListener('message', function (event) {
          if (event.data === 'round trip done') report('frame-port', answered);
        });
        window.top.postMessage('round trip please', '*');
      })();
    </script>`) } });
    const backend = await server({ pages: { '/': html(`<script>${reporterScript()}
      window.__BRENVAR__.core.invoke('get_backend_url').then(function (url) { report('top-answer', url); });
      window.addEventListener('message', function (event) {
        if (event.data !== 'round trip please') return;
        window.__BRENVAR__.core.invoke('is_desktop_mode').then(function (v) {
          report('top-after', v);
          event.source.postMessage('round trip done', '*');
        });
      });
    </script><iframe src="${other.url}/frame"></iframe>`) } });
    startProcess(shellBinary, [], { env: { ...home.env, MCP_WEB_URL: `${backend.url}/` } });

    const value = async (s, name) => (await s.waitForReport((r) => r.name === name)).value;
    expect(await value(backend, 'top-answer')).toBe(`${backend.url}/`);
    expect(await value(other, 'frame-bridge')).toBe('undefined');
    expect(await value(other, 'frame-handler')).toBe('undefined');
    expect(await value(other, 'frame-top')).toBe('blocked');
    expect(await value(other, 'frame-port')).toBe('no answer');
    // The frame's attempt left the top page's own bridge working.
    expect(await value(backend, 'top-after')).toBe('false');
  });

  it('keeps the backend page in place and hands only admitted links to the system', async () => {
    const other = await server({ host: '127.0.0.2', pages: {
      '/landing': html(`<script>${reporterScript()} report('escaped', location.href);</script>`),
    } });
    const landing = `${other.url}/landing`;
    const backend = await server();
    backend.setPage('/', html(`<style>button{position:fixed;inset:0;width:100%;height:100%}</style>
      <button id="next">next</button><script>${reporterScript()}
      report('loaded', location.href);
      var bridge = window.__BRENVAR__;
      function clickLink(href, target) {
        var a = document.createElement('a');
        a.href = href;
        if (target) a.target = target;
        document.body.appendChild(a);
        a.click();
      }
      function submitForm(action) {
        var form = document.createElement('form');
        form.method = 'post';
        form.action = action;
        form.innerHTML = '<input name="typed" value="what the user wrote">';
        document.body.appendChild(form);
        form.submit();
      }
      function metaRefresh(url) {
        var meta = document.createElement('meta');
        meta.httpEquiv = 'refresh';
        meta.content = '0;url=' + url;
        document.head.appendChild(meta);
      }
      var cases = [
        ['link', function () { clickLink('${landing}?case=link'); }],
        ['blank', function () { clickLink('https://example.com/blank', '_blank'); }],
        ['open', function () { window.open('https://example.com/open'); }],
        ['open-relative-dash', function () { window.open('-x'); }],
        ['open-file', function () { window.open('file:///etc/hostname'); }],
        ['mailto', function () { clickLink('mailto:someone@example.com'); }],
        ['form', function () { submitForm('${landing}?case=form'); }],
        ['meta', function () { metaRefresh('${landing}?case=meta'); }],
        ['script', function () { location.href = '${landing}?case=script'; }],
        ['file', function () { clickLink('file:///etc/hostname'); }],
        ['data', function () { clickLink('data:text/html,<p>data</p>'); }],
        ['javascript', function () { clickLink('javascript:void(0)'); }],
        ['smb', function () { clickLink('smb://server/share'); }],
        ['opener-dash', function () {
          bridge.opener.openUrl('-x').then(function () { report('opener-dash', 'opened'); },
            function (e) { report('opener-dash', e.message); });
        }],
        ['opener-web', function () { bridge.opener.openUrl('https://example.com/bridge'); }],
        // Sent last: once it is opened, anything the cases above would have
        // opened has been.
        ['last', function () { bridge.opener.openUrl('https://example.com/last'); }],
      ];
      var next = 0;
      document.getElementById('next').addEventListener('click', function () {
        var entry = cases[next++];
        if (!entry) return;
        entry[1]();
        // Paces the cases: form posts and refreshes are decided a moment
        // after the call that starts them. Whether anything escaped is
        // decided at the end, behind the last case's opening.
        setTimeout(function () { report('alive', entry[0]); }, 700);
      });
      report('ready', String(cases.length));
    </script>`));
    startProcess(shellBinary, [], { env: { ...home.env, MCP_WEB_URL: `${backend.url}/` } });

    const count = Number((await backend.waitForReport((r) => r.name === 'ready')).value);
    const names = [];
    for (let i = 0; i < count; i++) {
      const before = backend.reports.filter((r) => r.name === 'alive').length;
      await clickWindowCentre();
      const alive = await backend.waitForReport(
        (r) => r.name === 'alive' && backend.reports.filter((x) => x.name === 'alive').indexOf(r) === before);
      names.push(alive.value);
    }
    expect(names).toHaveLength(count);
    expect(backend.reports.filter((r) => r.name === 'loaded')).toHaveLength(1);
    expect(other.reports.filter((r) => r.name === 'escaped')).toEqual([]);
    expect((await backend.waitForReport((r) => r.name === 'opener-dash')).value).toMatch(/not allowed/);

    const expected = [
      `${landing}?case=link`, 'https://example.com/blank', 'https://example.com/open', `${backend.url}/-x`,
      'mailto:someone@example.com', 'https://example.com/bridge', 'https://example.com/last',
    ];
    for (let i = 0; i < 80 && !home.opened().includes('https://example.com/last'); i++) await wait(250);
    expect(home.opened()).toEqual(expected);
  });
});
