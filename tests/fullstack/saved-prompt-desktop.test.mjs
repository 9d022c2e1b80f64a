// A saved prompt on the road of one answer, as a person uses it: in the real
// window the person opens "常用提示" from the keyboard, picks the prompt and
// submits; the agent, an MCP SDK client, receives exactly the prompt's text,
// and the server keeps the prompt as the last one used.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { screenshot, screenshotOnFailure } from './support/desktop.mjs';
import { connectAgent } from './support/sdk-agent.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { endProcess, findWindow, waitForWindowText, xdotool } from './support/x-window.mjs';

const PROMPT = {
  id: 'prompt_1_1767225600000',
  name: '繼續並補測試',
  content: 'Carry on with the next step.\nAdd a test for every fault you fix.',
  createdAt: '2026-01-01T00:00:00.000Z',
  lastUsedAt: null,
  isAutoSubmit: false,
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('a saved prompt answers the agent', () => {
  let home;
  let agent;
  let windowPid;

  beforeEach((context) => {
    screenshotOnFailure(context);
    home = makeShellHome();
  });
  afterEach(async () => {
    await agent?.close();
    await endProcess(windowPid);
    home.remove();
  });

  it('inserted with the button and submitted, is what the agent receives', async () => {
    agent = await connectAgent({ env: { ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' } });
    const address = await agent.address();
    const saved = await fetch(`${address}/api/save-settings`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ promptSettings: { prompts: [PROMPT], lastUsedPromptId: null, promptCounter: 1 } }),
    });
    expect(saved.ok).toBe(true);

    const answer = agent.client.callTool({
      name: 'interactive_feedback',
      arguments: { project_directory: '/tmp/brenvar-fullstack/demo-project', summary: '# Parser rewritten\n\nAll old inputs still parse.' },
    }, undefined, { timeout: 170000 });

    const windowId = await findWindow();
    windowPid = Number(await xdotool('getwindowpid', windowId));
    await waitForWindowText(windowId, /All old inputs still parse\./, 40000);
    await xdotool('mousemove', '--window', windowId, 40, 30, 'click', 1);  // drop the selection

    // Into the feedback field, then back to "常用提示": "上次提示" is disabled
    // until a prompt has been used, so one step back reaches it.
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+i');
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'shift+Tab');
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'Return');
    await sleep(800);
    await screenshot('saved-prompt-select-dialog');
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'Return');
    await sleep(500);
    await screenshot('saved-prompt-inserted');
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');

    const result = await answer;
    expect(result).toEqual({ isError: false, content: [{ type: 'text', text: PROMPT.content }] });

    const settings = await (await fetch(`${address}/api/load-settings`)).json();
    expect(settings.promptSettings.lastUsedPromptId).toBe(PROMPT.id);
    expect(settings.promptSettings.prompts[0].lastUsedAt).not.toBeNull();
  }, 180000);
});
