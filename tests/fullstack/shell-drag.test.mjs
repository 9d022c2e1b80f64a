// Native file drags over the window reach the page as bridge events with full
// paths, while the page's own HTML5 drag events keep firing. The drag comes
// from a small GTK drag source (tests/unit/shell/fixtures/drag_source.cpp)
// driven by xdotool.
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import { binDir, shellBinary } from './support/paths.mjs';
import { screenshotOnFailure, startProcess, stopAll } from './support/desktop.mjs';
import { reporterScript, startPageServer } from './support/page-server.mjs';
import { makeShellHome } from './support/shell-home.mjs';

const run = promisify(execFile);
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
let backend;
let home;
let files;

function xdotool(...args) {
  return run('xdotool', args, { env: { ...process.env, DISPLAY: inject('display') } });
}

// Presses on the source window (top-left corner) and moves in steps to `to`.
async function dragTo(to, { release = true } = {}) {
  await xdotool('mousemove', '100', '100');
  await xdotool('mousedown', '1');
  const steps = 20;
  for (let i = 1; i <= steps; i++) {
    await xdotool('mousemove', String(Math.round(100 + ((to.x - 100) * i) / steps)),
      String(Math.round(100 + ((to.y - 100) * i) / steps)));
    await wait(40);
  }
  await wait(400);
  if (release) await xdotool('mouseup', '1');
}

describe('native file drag', () => {
  beforeEach((context) => {
    screenshotOnFailure(context);
    home = makeShellHome();
    files = mkdtempSync(join(tmpdir(), 'brenvar-drag-'));
  });
  afterEach(async () => {
    await stopAll();
    await backend?.close();
    home.remove();
    rmSync(files, { recursive: true, force: true });
  });

  it('reports drag-over, drag-leave and drag-drop with the full paths', async () => {
    backend = await startPageServer({ pages: { '/': `<!doctype html><body style="margin:0;height:100vh"><script>${reporterScript()}
      var bridge = window.__BRENVAR__;
      var lastOver = '';
      var seen = [];  // the drag events in the order the page heard them
      Promise.all([
        bridge.event.listen('drag-over', function (e) {
          seen.push('drag-over');
          var text = JSON.stringify(e.payload.paths);
          if (text !== lastOver) { lastOver = text; report('drag-over', e.payload); }
        }),
        bridge.event.listen('drag-leave', function () { seen.push('drag-leave'); lastOver = ''; report('drag-leave', 'left'); }),
        bridge.event.listen('drag-drop', function (e) { seen.push('drag-drop'); report('drag-drop', e.payload); }),
        // Sent after the page's drop: it comes back behind any drag event
        // the native side sent before it.
        bridge.event.listen('after-drop', function () { report('heard-after-drop', seen); }),
      ]).then(function () { report('ready', 'yes'); });
      document.addEventListener('dragover', function (e) { e.preventDefault(); });
      document.addEventListener('drop', function (e) {
        e.preventDefault();
        report('page-drop', 'fired');
        bridge.event.emit('after-drop', null);
      });
    </script></body>` } });
    const paths = [join(files, 'notes.txt'), join(files, 'with space 空白.md')];
    paths.forEach((p) => writeFileSync(p, 'x'));
    startProcess(shellBinary, [], { env: { ...home.env, MCP_WEB_URL: `${backend.url}/` } });
    await backend.waitForReport((r) => r.name === 'ready');
    const source = startProcess(join(binDir, 'brenvar_drag_source'), paths);
    await source.waitForOutput(/ready/);
    await wait(300);

    // In and out again without dropping: a leave, no drop.
    await dragTo({ x: 960, y: 540 }, { release: false });
    await xdotool('mousemove', '150', '150');
    await wait(300);
    await xdotool('mousemove', '100', '100');
    await xdotool('mouseup', '1');
    await backend.waitForReport((r) => r.name === 'drag-leave');
    expect(backend.reports.some((r) => r.name === 'drag-drop')).toBe(false);
    await wait(1500);  // the cancelled drag's icon slides back first

    await dragTo({ x: 960, y: 540 });
    const drop = JSON.parse((await backend.waitForReport((r) => r.name === 'drag-drop')).value);
    expect(drop.paths).toEqual(paths);
    // Window at (360, 140): the drop point in the page's coordinates.
    expect(drop.position).toEqual({ x: 600, y: 400 });
    const overs = backend.reports.filter((r) => r.name === 'drag-over').map((r) => JSON.parse(r.value).paths);
    expect(overs).toContainEqual(paths);
    await backend.waitForReport((r) => r.name === 'page-drop');
    const seen = JSON.parse((await backend.waitForReport((r) => r.name === 'heard-after-drop')).value);
    // One drop in all, and nothing after it claims a drag is still going on.
    expect(seen.filter((name) => name === 'drag-drop')).toHaveLength(1);
    expect(seen.at(-1)).toBe('drag-drop');
  });
});
