// The agent and the window never lose each other: a window that cannot open
// ends the agent's call at once with the reason, closing the window tells the
// agent, and an open window follows its server through a restart.
import { tmpdir } from 'node:os';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { connectAgent } from './support/sdk-agent.mjs';
import { screenshot, screenshotOnFailure, startProcess } from './support/desktop.mjs';
import { shellBinary } from './support/paths.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { runtimeFolder } from './support/backend-access.mjs';
import { windowEndedOnPurpose } from '../support/process-watch.mjs';
import { startServer } from './support/real-server.mjs';
import { openPage } from './support/ws-page.mjs';
import { endProcess, findWindow, focusAnswerBox, waitForWindowText, xdotool } from './support/x-window.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const WINDOW_ENV = { WEBKIT_DISABLE_COMPOSITING_MODE: '1' };

async function sessionsOf(address) {
  return (await (await fetch(`${address}/api/all-sessions`)).json()).sessions;
}

function feedbackCall(client, summary) {
  return client.callTool({
    name: 'interactive_feedback',
    arguments: { project_directory: tmpdir(), summary, timeout: 600 },
  }, undefined, { timeout: 120000 });
}

describe('the agent and the window', () => {
  let home;
  let agent;
  let windowPid;
  let shell;
  let page;
  const servers = [];

  beforeEach((context) => {
    screenshotOnFailure(context);
    home = makeShellHome();
  });
  afterEach(async () => {
    page?.socket.close();
    page = undefined;
    await shell?.stop();
    shell = undefined;
    for (const server of servers.splice(0)) await server.stop();
    await agent?.close();
    agent = undefined;
    await endProcess(windowPid);
    windowPid = undefined;
    home.remove();
  });

  // The call would otherwise wait its whole timeout (600 s): the limit of the
  // request below is what fails a server that does not say.
  it.each([
    {
      title: 'a window program that is not there',
      env: { MCP_BRENVAR_DESKTOP: '/nonexistent/mcp-brenvar-desktop' },
      said: [/\/nonexistent\/mcp-brenvar-desktop/, /MCP_BRENVAR_DESKTOP/],
    },
    {
      title: 'the real window with no display',
      env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined },
      // The program, the cause and its fix, and the window's own line.
      said: [/mcp-brenvar-desktop/, /no graphical display: set DISPLAY or WAYLAND_DISPLAY/, /無法開啟圖形顯示/],
      windowEnding: { status: 1 },
    },
  ])('$title ends the call at once as an error, kept in the history as error', async ({ env, said, windowEnding }) => {
    agent = await connectAgent({ env: { ...home.env, ...env } });
    if (windowEnding) agent.allowWindowEnding(windowEnding);
    const result = await agent.client.callTool({
      name: 'interactive_feedback',
      arguments: { project_directory: tmpdir(), summary: 'Nobody can see this.', timeout: 600 },
    }, undefined, { timeout: 30000 });
    expect(result.isError).toBe(true);
    for (const words of said) expect(result.content[0].text).toMatch(words);
    const sessions = await sessionsOf(await agent.address());
    expect(sessions.map((session) => session.status)).toEqual(['error']);
    // The server goes on serving: the next call waits for a window again.
    expect(await agent.client.ping()).toEqual({});
  }, 90000);

  it('closing the window during a call gives the agent the closed result after the grace', async () => {
    agent = await connectAgent({ env: { ...home.env, ...WINDOW_ENV } });
    const call = feedbackCall(agent.client, '# Closed unanswered\n\nThe user leaves without a word.');
    const windowId = await findWindow();
    windowPid = Number(await xdotool('getwindowpid', windowId));
    await waitForWindowText(windowId, /The user leaves without a word\./, 40000);
    // The suite's display runs no window manager to pass on a click of the
    // close button; the window's end is what the server sees either way.
    windowEndedOnPurpose(windowPid);
    process.kill(windowPid, 'SIGTERM');

    const result = await call;
    expect(result.isError).toBe(false);
    expect(result.content).toHaveLength(1);
    expect(result.content[0].text).toMatch(/the user closed the feedback window without answering/i);
    const sessions = await sessionsOf(await agent.address());
    expect(sessions.map((session) => session.status)).toEqual(['closed']);
  }, 180000);

  it('a page that comes back within the grace keeps the call waiting for its answer', async () => {
    agent = await connectAgent({ env: { ...home.env, ...WINDOW_ENV } });
    let settled = false;
    const call = feedbackCall(agent.client, '# Reloaded\n\nThe page comes back at once.');
    call.then(() => { settled = true; }, () => { settled = true; });
    const windowId = await findWindow();
    windowPid = Number(await xdotool('getwindowpid', windowId));
    await waitForWindowText(windowId, /The page comes back at once\./, 40000);
    const address = await agent.address();

    // As a reload does: the page goes, and a new one connects at once.
    windowEndedOnPurpose(windowPid);
    process.kill(windowPid, 'SIGTERM');
    page = await openPage(address);
    await sleep(8000);  // beyond the grace
    expect(settled).toBe(false);

    const sessionId = (await (await fetch(`${address}/api/current-session`)).json()).session_id;
    page.send({ type: 'submit_feedback', feedback: 'Still here.', images: [], session_id: sessionId });
    const result = await call;
    expect(result).toEqual({ isError: false, content: [{ type: 'text', text: 'Still here.' }] });
    expect((await sessionsOf(address)).map((session) => session.status)).toEqual(['feedback_submitted']);
  }, 180000);

  it('follows serve when it stops and starts again on its port, and answers the live session', async () => {
    const runtimeDir = runtimeFolder();
    const first = await startServer({ runtimeDir });
    servers.push(first);
    shell = startProcess(shellBinary, [], {
      env: { ...home.env, ...WINDOW_ENV, XDG_RUNTIME_DIR: runtimeDir, MCP_WEB_URL: first.address },
    });
    const windowId = await findWindow();
    await waitForWindowText(windowId, /Parsed the configuration file/, 40000);

    await servers.pop().stop();
    const second = await startServer({ runtimeDir, port: first.port });
    servers.push(second);
    expect(second.address).not.toBe(first.address);  // a new key

    // The window reads the new address through the shell and loads it; its
    // answer reaches the new run's session.
    await waitForWindowText(windowId, /已連接/, 60000);
    await waitForWindowText(windowId, /Parsed the configuration file/, 20000);
    await xdotool('mousemove', '--window', windowId, 40, 30, 'click', 1);
    await screenshot('agent-window-link-after-restart');
    await focusAnswerBox(windowId);
    await xdotool('type', '--window', windowId, '--delay', 20, 'After the restart.');
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
    await waitForWindowText(windowId, /已送出反饋/, 30000);
    const sessions = await sessionsOf(second.address);
    expect(sessions.map((session) => session.status)).toEqual(['feedback_submitted']);
  }, 240000);
});
