// Pasting into the desktop window what another X program copied, as a person
// does it with Ctrl+V: text goes into the answer as text, and a picture
// (offered only as image/png, as screenshot tools offer it) becomes an
// attachment the agent receives pixel for pixel. The clipboard's owner is a
// real X client (xclip) that serves the selection until the test ends it.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import { screenshot, screenshotOnFailure, startProcess } from './support/desktop.mjs';
import { noisyPng, rgbPixels } from './support/images.mjs';
import { freePort } from './support/mcp-client.mjs';
import { connectPageScript, pageScriptEnv } from './support/page-script.mjs';
import { connectAgent } from './support/sdk-agent.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { endProcess, findWindow, focusAnswerBox, waitForWindowText, xdotool } from './support/x-window.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Another program owns the clipboard with the bytes of `file` as `type`:
 * resolves once the clipboard gives exactly those bytes back (the window
 * itself owned it a moment before).
 */
async function ownClipboard(file, type) {
  // Text as xclip offers it by default: UTF8_STRING, STRING and their kin.
  const offered = type === 'UTF8_STRING' ? [] : ['-t', type];
  const owner = startProcess('xclip', ['-quiet', '-selection', 'clipboard', ...offered, '-i', file]);
  const expected = readFileSync(file);
  const deadline = Date.now() + 10000;
  for (;;) {
    const { stdout } = await run('xclip', ['-o', '-selection', 'clipboard', '-t', type], {
      env: { ...process.env, DISPLAY: inject('display') }, encoding: 'buffer',
    }).catch(() => ({ stdout: Buffer.alloc(0) }));
    if (stdout.equals(expected)) return owner;
    if (Date.now() > deadline) throw new Error(`xclip never served ${file} as ${type}`);
    await sleep(100);
  }
}

describe('pasting what another program copied', () => {
  let home;
  let files;
  let agent;
  let windowPid;
  let page;
  const owners = [];

  beforeEach((context) => {
    screenshotOnFailure(context);
    home = makeShellHome();
    files = mkdtempSync(join(tmpdir(), 'brenvar-paste-'));
  });
  afterEach(async () => {
    page?.close();
    await Promise.all(owners.splice(0).map((owner) => owner.stop()));
    await endProcess(windowPid);
    await agent?.close();
    home.remove();
    rmSync(files, { recursive: true, force: true });
  });

  it('pastes text as text and a PNG as an attachment the agent receives unchanged', async () => {
    const png = noisyPng(120, 80);
    writeFileSync(join(files, 'shot.png'), png);
    writeFileSync(join(files, 'words.txt'), 'the new toolbar');

    const inspectorPort = await freePort();
    agent = await connectAgent({ env: { ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...pageScriptEnv(inspectorPort) } });
    const answer = agent.client.callTool({
      name: 'interactive_feedback',
      arguments: { project_directory: files, summary: '# Moved the toolbar\n\nIt sits above the editor now.', timeout: 600 },
    }, undefined, { timeout: 170000 });
    const windowId = await findWindow(60000);
    windowPid = Number(await xdotool('getwindowpid', windowId));
    await waitForWindowText(windowId, /It sits above the editor now\./, 60000);

    await focusAnswerBox(windowId);
    await xdotool('type', '--window', windowId, 'Look at ');
    owners.push(await ownClipboard(join(files, 'words.txt'), 'UTF8_STRING'));
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+v');
    await sleep(500);
    owners.push(await ownClipboard(join(files, 'shot.png'), 'image/png'));
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+v');

    // One thumbnail, in the page's own words; reading the window takes the clipboard back.
    await waitForWindowText(windowId, /點擊、拖放或貼上圖片\s*\(1\)/, 30000);
    await xdotool('mousemove', '--window', windowId, 40, 30, 'click', 1);
    await sleep(300);
    await screenshot('clipboard-paste-attached');
    // The thumbnail is the picture itself, decoded by the window's engine.
    page = await connectPageScript(inspectorPort, 60000);
    const thumbnail = await page.waitFor(`(() => {
      const img = document.querySelector('#combinedImageUploadArea .image-preview-item img');
      return img && img.complete && img.naturalWidth > 0 && [img.naturalWidth, img.naturalHeight];
    })()`, 'the thumbnail decoded');
    expect(thumbnail).toEqual([120, 80]);

    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+i');
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
    const result = await answer;
    expect(result.isError).toBe(false);
    expect(result.content).toHaveLength(2);
    const [text, image] = result.content;
    expect(text).toEqual({ type: 'text', text: 'Look at the new toolbar' });
    expect(image.type).toBe('image');
    expect(image.mimeType).toBe('image/png');
    expect(rgbPixels(Buffer.from(image.data, 'base64')).equals(rgbPixels(png))).toBe(true);
  }, 240000);
});
