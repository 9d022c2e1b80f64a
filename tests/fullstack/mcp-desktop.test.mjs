// The road of one answer as a person walks it: the agent calls the tool with
// no window open, the server starts the real desktop window, the person reads
// the summary there, types an answer and presses Ctrl+Enter.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { screenshot, screenshotOnFailure, startProcess } from './support/desktop.mjs';
import { shellBinary } from './support/paths.mjs';
import { startMcpServer } from './support/mcp-client.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { endProcess, findWindow, focusAnswerBox, waitForWindowText, xdotool } from './support/x-window.mjs';

describe('MCP tool call answered in the desktop window', () => {
  let home;
  let mcp;
  let windowPid;

  beforeEach((context) => {
    screenshotOnFailure(context);
    home = makeShellHome();
  });
  afterEach(async () => {
    await mcp?.close();
    // The server started the window on its own; it must not outlive the test
    // and confuse the next one that looks for a window by name.
    await endProcess(windowPid);
    home.remove();
  });

  it('starts the window on the summary and returns exactly what the user typed', async () => {
    mcp = await startMcpServer({ env: { ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' } });
    await mcp.webReady();
    await mcp.initialize();

    const answer = mcp.callFeedback({
      project_directory: '/tmp/brenvar-fullstack/demo-project',
      summary: '# Renamed the flags\n\nEvery call site now uses the short names.',
      timeout: 600,
    }, 120000);

    const windowId = await findWindow();
    windowPid = Number(await xdotool('getwindowpid', windowId));
    await waitForWindowText(windowId, /Every call site now uses the short names\./, 40000);
    await xdotool('mousemove', '--window', windowId, 40, 30, 'click', 1);  // drop the selection
    await screenshot('mcp-desktop-summary');

    const typed = 'Looks right. Please also update the changelog.';
    await focusAnswerBox(windowId);
    await xdotool('type', '--window', windowId, '--delay', 20, typed);
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');

    const { result } = await answer;
    expect(result).toEqual({ isError: false, content: [{ type: 'text', text: typed }] });

    await waitForWindowText(windowId, /已送出反饋，等待下次 MCP 調用/);
    await xdotool('mousemove', '--window', windowId, 40, 30, 'click', 1);
    await screenshot('mcp-desktop-submitted');
  }, 180000);

  it('a window started on its own finds the server on its port through the address file', async () => {
    mcp = await startMcpServer({ env: { MCP_BRENVAR_DESKTOP: '/bin/true' } });
    await mcp.webReady();
    await mcp.initialize();
    const env = { ...home.env, XDG_RUNTIME_DIR: mcp.runtimeDir, WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
    delete env.MCP_WEB_URL;
    const shell = startProcess(shellBinary, [], { env: { ...env, MCP_WEB_URL: undefined } });

    const answer = mcp.callFeedback({
      project_directory: '/tmp/brenvar-fullstack/demo-project',
      summary: '# Found by the address file\n\nThe window read where the server listens.',
      timeout: 600,
    }, 120000);
    const windowId = await findWindow();
    windowPid = Number(await xdotool('getwindowpid', windowId));
    await waitForWindowText(windowId, /The window read where the server listens\./, 40000);

    const typed = 'Found it.';
    await focusAnswerBox(windowId);
    await xdotool('type', '--window', windowId, '--delay', 20, typed);
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
    const { result } = await answer;
    expect(result).toEqual({ isError: false, content: [{ type: 'text', text: typed }] });
    // Neither program printed the key.
    const key = mcp.address.split('/k/')[1];
    expect(mcp.proc.stderr).not.toContain(key);
    expect(shell.stdout + shell.stderr).not.toContain(key);
  }, 180000);
});
