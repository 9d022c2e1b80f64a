// Files dragged from the desktop into the answer window, as a person does it:
// a picture and a text file dropped on the upload area; the picture becomes
// an attachment the agent receives pixel for pixel, the text file's full path
// a line of the answer. The drag comes from a small GTK drag source
// (tests/unit/shell/fixtures/drag_source.cpp) driven by xdotool.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { screenshot, screenshotOnFailure, startProcess, stopAll } from './support/desktop.mjs';
import { binDir } from './support/paths.mjs';
import { noisyPng, rgbPixels } from './support/images.mjs';
import { startMcpServer } from './support/mcp-client.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { endProcess, findWindow, waitForWindowText, xdotool } from './support/x-window.mjs';

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Presses on the drag source (screen top left) and moves in steps to `to`.
async function dragTo(to) {
  await xdotool('mousemove', 100, 100);
  await xdotool('mousedown', 1);
  const steps = 20;
  for (let i = 1; i <= steps; i++) {
    await xdotool('mousemove', Math.round(100 + ((to.x - 100) * i) / steps), Math.round(100 + ((to.y - 100) * i) / steps));
    await wait(40);
  }
  await wait(400);
  await xdotool('mouseup', 1);
}

async function windowOrigin(windowId) {
  const geometry = await xdotool('getwindowgeometry', '--shell', windowId);
  const value = (name) => Number(new RegExp(`^${name}=(\\d+)$`, 'm').exec(geometry)[1]);
  return { x: value('X'), y: value('Y') };
}

describe('files dropped on the answer window', () => {
  let home;
  let mcp;
  let windowPid;
  let files;

  beforeEach((context) => {
    screenshotOnFailure(context);
    home = makeShellHome();
    files = mkdtempSync(join(tmpdir(), 'brenvar-drop-'));
  });
  afterEach(async () => {
    await stopAll();
    await mcp?.close();
    await endProcess(windowPid);
    home.remove();
    rmSync(files, { recursive: true, force: true });
  });

  it('attaches the dropped picture, writes the text file path, and the agent receives both', async () => {
    const png = noisyPng(160, 90);
    const picture = join(files, 'screen shot 畫面.png');
    const notes = join(files, 'build notes.txt');
    writeFileSync(picture, png);
    writeFileSync(notes, 'the build log\n');

    mcp = await startMcpServer({ env: { ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' } });
    await mcp.webReady();
    await mcp.initialize();
    const answer = mcp.callFeedback({
      project_directory: '/tmp/brenvar-fullstack/drop-project',
      summary: '# Moved the toolbar\n\nThe toolbar now sits above the editor.',
      timeout: 600,
    }, 120000);

    const windowId = await findWindow();
    windowPid = Number(await xdotool('getwindowpid', windowId));
    await waitForWindowText(windowId, /The toolbar now sits above the editor\./, 40000);

    const source = startProcess(join(binDir, 'brenvar_drag_source'), [picture, notes]);
    await source.waitForOutput(/ready/);
    await wait(300);
    // Scrolled to the end, the upload area under the feedback field is in view
    // (this is its place in the default layout).
    await xdotool('mousemove', '--window', windowId, 600, 500);
    await xdotool('click', '--repeat', 15, '--delay', 30, 5);
    await wait(500);
    await screenshot('drop-attachments-before');
    const origin = await windowOrigin(windowId);
    await dragTo({ x: origin.x + 600, y: origin.y + 150 });

    // One thumbnail, in the page's own words.
    await waitForWindowText(windowId, /點擊、拖放或貼上圖片\s*\(1\)/, 20000);
    await xdotool('mousemove', '--window', windowId, 40, 30, 'click', 1);
    await wait(300);
    await screenshot('drop-attachments-dropped');

    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+i');
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
    const { result } = await answer;
    expect(result.isError).toBe(false);
    expect(result.content).toHaveLength(2);
    const [text, image] = result.content;
    expect(text).toEqual({ type: 'text', text: notes });
    expect(image.type).toBe('image');
    expect(image.mimeType).toBe('image/png');
    const received = Buffer.from(image.data, 'base64');
    expect(rgbPixels(received).equals(rgbPixels(png))).toBe(true);

    // Accepted: the attachments are gone.
    await waitForWindowText(windowId, /已送出反饋，等待下次 MCP 調用/);
    const after = await waitForWindowText(windowId, /點擊、拖放或貼上圖片/);
    expect(after).not.toMatch(/點擊、拖放或貼上圖片\s*\(\d+\)/);
  }, 180000);
});
