// Replies the server proposes or sends for the user, as a person meets them in
// the real window: an agent (the MCP SDK's client) calls the tool on a server
// started with the semi-automatic reply, or with an evaluating agent.
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { screenshot, screenshotOnFailure } from './support/desktop.mjs';
import { connectAgent } from './support/sdk-agent.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { endProcess, findWindow, focusAnswerBox, waitForWindowText, xdotool } from './support/x-window.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('replies proposed or sent for the user', () => {
  let home;
  let folder;
  let agent;
  let windowPid;

  beforeEach((context) => {
    screenshotOnFailure(context);
    home = makeShellHome();
    folder = mkdtempSync(join(tmpdir(), 'brenvar-reply-'));
  });
  afterEach(async () => {
    await agent?.close();
    agent = undefined;
    await endProcess(windowPid);
    rmSync(folder, { recursive: true, force: true });
    home.remove();
  });

  // The agent's side: the server as an MCP client starts it, with `args`.
  async function startAgent(args) {
    agent = await connectAgent({ args, env: { ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' } });
  }

  function callFeedback(summary) {
    return agent.client.callTool(
      { name: 'interactive_feedback', arguments: { project_directory: folder, summary, timeout: 600 } },
      undefined,
      { timeout: 170000 },
    ).catch((error) => { throw new Error(`${error.message}; server stderr:\n${agent.stderr}`); });
  }

  async function openWindow(pattern) {
    const windowId = await findWindow(60000);
    windowPid = Number(await xdotool('getwindowpid', windowId));
    return { windowId, text: await waitForWindowText(windowId, pattern, 60000) };
  }

  it('counts down in the window and, untouched, sends the agent the configured text', async () => {
    const text = 'Carry on with the next step, 謝謝.';
    await startAgent(['--auto-reply', 'semi', '--auto-reply-seconds', '40', '--auto-reply-text', text]);
    const answer = callFeedback('# Parser rewritten\n\nNothing left to check by hand.');

    const { windowId, text: shown } = await openWindow(/將自動回覆，剩餘\s*\d+/);
    const left = Number(shown.match(/將自動回覆，剩餘\s*(\d+)/)[1]);
    expect(left).toBeGreaterThan(5);
    await screenshot('auto-reply-countdown');
    await sleep((left - 3) * 1000);
    await xdotool('mousemove', '--window', windowId, 4, 4);
    await screenshot('auto-reply-countdown-urgent');

    const { content, isError } = await answer;
    expect({ content, isError }).toEqual({ content: [{ type: 'text', text }], isError: false });
    await waitForWindowText(windowId, /✅ 已自動回覆/);
    await xdotool('mousemove', '--window', windowId, 40, 30, 'click', 1);
    await screenshot('auto-reply-countdown-expired');
  }, 180000);

  it('says how to set up the evaluating agent when the server has none', async () => {
    await startAgent([]);
    const answer = callFeedback('# Small fix\n\nOne line changed.');
    const { windowId } = await openWindow(/One line changed\./);
    await focusAnswerBox(windowId);
    await xdotool('key', '--window', windowId, 'BackSpace');  // the focus probe
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'shift+Tab');
    await xdotool('key', '--window', windowId, 'Return');
    // The option and where it goes, in the window's language.
    const shown = await waitForWindowText(windowId, /伺服器需要 --evaluator COMMAND/);
    expect(shown).toMatch(/於 args 加入 "--evaluator", "COMMAND"/);
    await xdotool('mousemove', '--window', windowId, 4, 4);
    await screenshot('evaluator-not-set-up');
    answer.catch(() => {});  // ended with the agent
  }, 180000);

  it('fills the answer with the evaluating agent\'s proposal, which the user submits', async () => {
    const proposal = 'Please add a test for an empty input file.';
    const script = join(folder, 'evaluate.sh');
    // Keeps what it read, so the test sees the session reached it.
    writeFileSync(script, `#!/bin/sh\ncat > "$PWD/evaluator-input.json"\nprintf '%s\\n' '${JSON.stringify({
      is_valid: false, evaluation: 'The empty file case is untested.', content: proposal, needs_user_decision: false,
    })}'\n`);
    chmodSync(script, 0o755);
    await startAgent(['--evaluator', script, '--evaluator-timeout', '60']);
    const summary = '# Loader done\n\nReads every file of the folder.';
    const answer = callFeedback(summary);

    const { windowId } = await openWindow(/Reads every file of the folder\./);
    // From the text area back to the agent's button: with no saved prompt
    // the two prompt buttons between them are disabled and take no focus.
    await focusAnswerBox(windowId);
    await xdotool('key', '--window', windowId, 'BackSpace');  // the focus probe
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'shift+Tab');
    await xdotool('key', '--window', windowId, 'Return');
    await waitForWindowText(windowId, /The empty file case is untested\./);
    await xdotool('mousemove', '--window', windowId, 4, 4);
    await screenshot('evaluator-proposal');
    const input = JSON.parse(readFileSync(join(folder, 'evaluator-input.json'), 'utf8'));
    expect(input).toMatchObject({ project_directory: folder, summary });

    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
    const { content, isError } = await answer;
    expect({ content, isError }).toEqual({ content: [{ type: 'text', text: proposal }], isError: false });
  }, 180000);
});
