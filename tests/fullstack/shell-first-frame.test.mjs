// The window's first frames, before any page has painted, show the page
// theme's dark background rather than a white flash.
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterEach, beforeEach, describe, expect, it, inject } from 'vitest';
import { artifactsDir, shellBinary } from './support/paths.mjs';
import { screenshotOnFailure, startProcess, stopAll } from './support/desktop.mjs';
import { makeShellHome } from './support/shell-home.mjs';

const run = promisify(execFile);
const xEnv = () => ({ ...process.env, DISPLAY: inject('display') });
const THEME_BACKGROUND = [0x1e, 0x1e, 0x1e];

// A backend that takes every request and answers none until closed, so the
// window stays between "mapped" and "first page painted" for as long as the
// test looks at it.
async function silentBackend() {
  const held = [];
  const server = http.createServer((req, res) => held.push(res));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    requests: () => held.length,
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

/** Polls every 10 ms; the id once the window is viewable. */
async function mappedWindow(timeout = 30000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^MCP Brenvar$'], { env: xEnv() });
      if (stdout.trim()) return stdout.trim().split('\n')[0];
    } catch { /* not mapped yet */ }
    if (Date.now() > deadline) throw new Error('the desktop window was never mapped');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

/** The window's pixels as { width, height, rgb } from a binary PPM grab. */
async function grab(windowId) {
  const { stdout } = await run('import', ['-window', windowId, '-depth', '8', 'ppm:-'],
    { env: xEnv(), encoding: 'buffer', maxBuffer: 64 * 1024 * 1024 });
  const header = stdout.subarray(0, 64).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  if (!header) throw new Error('import did not give a binary PPM');
  const [whole, width, height] = header;
  return { width: Number(width), height: Number(height), rgb: stdout.subarray(whole.length), ppm: stdout };
}

/** Share of near-white pixels, and share of pixels in the theme background. */
function measure({ rgb }) {
  let white = 0;
  let theme = 0;
  const pixels = rgb.length / 3;
  for (let i = 0; i < rgb.length; i += 3) {
    if (rgb[i] >= 230 && rgb[i + 1] >= 230 && rgb[i + 2] >= 230) white++;
    if (THEME_BACKGROUND.every((c, k) => Math.abs(rgb[i + k] - c) <= 2)) theme++;
  }
  return { white: white / pixels, theme: theme / pixels };
}

describe('first frame of the window', () => {
  let backend;
  let home;
  beforeEach((context) => screenshotOnFailure(context));
  afterEach(async () => {
    await stopAll();
    await backend?.close();
    home?.remove();
  });

  it('is the theme background, not white, from the moment the window maps', async () => {
    backend = await silentBackend();
    home = makeShellHome();
    startProcess(shellBinary, [], { env: { ...home.env, MCP_WEB_URL: backend.url } });

    const id = await mappedWindow();
    const first = await grab(id);
    mkdirSync(artifactsDir, { recursive: true });
    writeFileSync(join(artifactsDir, 'shell-first-frame.ppm'), first.ppm);
    expect(first.width).toBeGreaterThanOrEqual(800);
    expect(first.height).toBeGreaterThanOrEqual(600);
    const frames = [measure(first)];
    // The backend holds the page: these are the frames that used to flash.
    while (backend.requests() === 0) await new Promise((resolve) => setTimeout(resolve, 50));
    for (let i = 0; i < 3; i++) frames.push(measure(await grab(id)));

    frames.forEach((frame, i) => expect.soft(frame.white, `near-white share of frame ${i}`).toBeLessThan(0.01));
    // Once the backend was asked, nothing else can paint: the view's own background.
    frames.slice(1).forEach((frame, i) => expect.soft(frame.theme, `theme share of frame ${i + 1}`).toBeGreaterThan(0.98));
  });
});
