// Exports as a person makes them in the desktop window: "匯出全部" and a
// history card's "匯出此會話" write the files the page built into the user's
// download folder, a second export of the same name gets a new one, and a
// folder that cannot be written is reported as an error, never as a success.
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { screenshot, screenshotOnFailure, startProcess } from './support/desktop.mjs';
import { freePort } from './support/mcp-client.mjs';
import { connectPageScript, pageScriptEnv } from './support/page-script.mjs';
import { shellBinary } from './support/paths.mjs';
import { connectAgent } from './support/sdk-agent.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { findWindow, focusAnswerBox, waitForWindowText, xdotool } from './support/x-window.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Set up in the page once: every notice about an export, and the text of
// every file the page hands out as a download, in order. Other notices (a
// late "answer sent", a reconnect under load) are not what these tests judge.
const RECORDERS = `(() => {
  window.__notices = [];
  new MutationObserver((changes) => changes.forEach((change) => change.addedNodes.forEach((node) => {
    if (node.classList && node.classList.contains('message') && node.textContent.includes('匯出')) {
      window.__notices.push({ type: node.className.replace('message message-', ''), text: node.textContent });
    }
  }))).observe(document.body, { childList: true });
  window.__built = [];
  const make = URL.createObjectURL;
  URL.createObjectURL = function (blob) {
    const entry = { text: null };
    window.__built.push(entry);
    blob.text().then((text) => { entry.text = text; });
    return make.call(URL, blob);
  };
  return true;
})()`;

describe('exports in the desktop window', () => {
  let home;
  let agent;
  let shell;
  let page;

  beforeEach((context) => {
    screenshotOnFailure(context);
    home = makeShellHome();
  });
  afterEach(async () => {
    page?.close();
    page = undefined;
    await shell?.stop();
    await agent?.close();
    home.remove();
  });

  // An agent's server, one session answered in a window started as a person
  // starts it; `command` runs the window (a wrapper around the shell).
  async function answeredSession({ env = {}, command = [shellBinary] } = {}) {
    agent = await connectAgent({ env: { ...home.env, MCP_BRENVAR_DESKTOP: '/bin/true' } });
    const inspectorPort = await freePort();
    const answer = agent.client.callTool({
      name: 'interactive_feedback',
      arguments: { project_directory: '/tmp/brenvar-fullstack/export-project', summary: '# Split the parser\n\nOne file per token kind.', timeout: 600 },
    }, undefined, { timeout: 170000 });
    const [binary, ...args] = command;
    shell = startProcess(binary, args, {
      env: {
        ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1', XDG_RUNTIME_DIR: agent.runtimeDir,
        MCP_WEB_URL: undefined, ...pageScriptEnv(inspectorPort), ...env,
      },
    });
    const windowId = await findWindow(60000);
    await waitForWindowText(windowId, /One file per token kind\./, 60000);
    await focusAnswerBox(windowId);
    await xdotool('type', '--window', windowId, 'Looks right.');
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
    expect((await answer).content[0].text).toBe('Looks right.');
    page = await connectPageScript(inspectorPort, 60000);
    await page.waitFor("document.querySelectorAll('#sessionHistoryList .btn-export').length === 1", 'the answered session in the history');
    await page.evaluate(RECORDERS);
    await page.evaluate("document.querySelector('.tab-button[data-tab=\"sessions\"]').click(), true");
    await sleep(500);
    return windowId;
  }

  // A click where a person clicks: on the button, through the X server.
  async function click(windowId, selector) {
    const box = await page.evaluate(`(() => { const b = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) }; })()`);
    await xdotool('mousemove', '--window', windowId, box.x, box.y, 'click', 1);
  }

  const notices = () => page.evaluate('window.__notices');

  async function nextNotice(count) {
    await page.waitFor(`window.__notices.length >= ${count}`, `notice ${count}`, 30000);
    return (await notices())[count - 1];
  }

  // The files in `folder`, each with its text.
  function savedFiles(folder) {
    return Object.fromEntries(readdirSync(folder).sort().map((name) => [name, readFileSync(join(folder, name), 'utf8')]));
  }

  async function builtTexts(count) {
    await page.waitFor(`window.__built.length >= ${count} && window.__built.every((entry) => entry.text !== null)`, `${count} files built`);
    return (await page.evaluate('window.__built')).map((entry) => entry.text);
  }

  it('saves both exports in the download folder user-dirs.dirs names, a second one under a new name', async () => {
    // Named as the desktop names it, and missing until the first export.
    writeFileSync(join(home.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), '# the desktop\nXDG_DOWNLOAD_DIR="$HOME/Saved exports"\n');
    const folder = join(home.root, 'Saved exports');
    const windowId = await answeredSession();
    const day = new Date().toISOString().slice(0, 10);
    const history = `session-history-${day}.json`;

    await click(windowId, '#sessionTabExportAllBtn');
    expect(await nextNotice(1)).toEqual({ type: 'success', text: `會話歷史已匯出: ${join(folder, history)}` });
    await screenshot('desktop-exports-saved');
    await click(windowId, '#sessionTabExportAllBtn');
    const again = `session-history-${day} (1).json`;
    expect(await nextNotice(2)).toEqual({ type: 'success', text: `會話歷史已匯出: ${join(folder, again)}` });

    await page.evaluate("document.querySelector('#sessionHistoryList .btn-export').scrollIntoView({ block: 'center' }), true");
    await sleep(300);
    await click(windowId, '#sessionHistoryList .btn-export');
    const third = await nextNotice(3);
    expect(third.type).toBe('success');
    const single = third.text.match(/^會話已匯出: (.*)$/)[1];
    expect(single).toMatch(new RegExp(`^${folder}/session-[0-9a-f]{8}-${day}\\.json$`));

    const built = await builtTexts(3);
    expect(savedFiles(folder)).toEqual({ [history]: built[0], [again]: built[1], [single.slice(folder.length + 1)]: built[2] });
    const exported = JSON.parse(built[0]);
    expect(exported.sessionCount).toBe(1);
    expect(exported.sessions[0]).toMatchObject({ project_directory: '/tmp/brenvar-fullstack/export-project', status: 'feedback_submitted' });
    expect(JSON.parse(built[2]).session.session_id).toBe(exported.sessions[0].session_id);
    expect((await notices()).filter((notice) => notice.type !== 'success')).toEqual([]);
  }, 240000);

  it('says why a read-only download folder took nothing, and never reports success', async () => {
    const folder = join(home.root, 'locked');
    mkdirSync(folder, { mode: 0o555 });
    chmodSync(folder, 0o555);
    // Permissions do not bind root: the window then runs without that
    // exemption, wherever a runner may hand it down from (inherited and
    // ambient capabilities pass through an exec as root, not only the bounding set).
    const wrapper = process.getuid() === 0
      ? ['setpriv', '--inh-caps=-all', '--ambient-caps=-all', '--bounding-set=-dac_override,-dac_read_search', '--']
      : [];
    const [probeBinary, ...probeArgs] = [...wrapper, 'touch', join(folder, 'probe')];
    const probe = spawnSync(probeBinary, probeArgs, { encoding: 'utf8' });
    expect(probe.status, `the window's wrapper could still write into ${folder}: ${probe.stderr}`).not.toBe(0);
    const windowId = await answeredSession({ env: { XDG_DOWNLOAD_DIR: folder }, command: [...wrapper, shellBinary] });

    await click(windowId, '#sessionTabExportAllBtn');
    const notice = await nextNotice(1);
    await screenshot('desktop-exports-refused');
    expect(notice).toMatchObject({ type: 'error', text: expect.stringMatching(new RegExp(`^匯出失敗: 無法寫入下載資料夾 ${folder}（.+）。`)) });
    expect(readdirSync(folder)).toEqual([]);
    // The page released what it built and is ready for the next try.
    await click(windowId, '#sessionTabExportAllBtn');
    expect((await nextNotice(2)).type).toBe('error');
    expect((await notices()).map((n) => n.type)).toEqual(['error', 'error']);
  }, 240000);
});
