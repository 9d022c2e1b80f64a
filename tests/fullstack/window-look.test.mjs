// The real window with a summary far longer than the window, in both layouts,
// at 1200 × 800 and at 800 × 600: the submit button is drawn in the action
// bar at the bottom without any scrolling. Every state, tab, dialog and kind
// of notice of the window, in each language, both layouts and at 1280 × 800
// and 800 × 600, is kept as a screenshot for a person to look at, all in one
// folder with a contact sheet of them (look-contact-sheet.png).
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, inject, it } from 'vitest';
import { runtimeFolder } from './support/backend-access.mjs';
import { screenshotOnFailure } from './support/desktop.mjs';
import { freePort } from './support/mcp-client.mjs';
import { connectPageScript, pageScriptEnv } from './support/page-script.mjs';
import { artifactsDir } from './support/paths.mjs';
import { connectAgent } from './support/sdk-agent.mjs';
import { makeShellHome } from './support/shell-home.mjs';
import { clickControl, endProcess, findWindow, focusAnswerBox, waitForWindowText, xdotool } from './support/x-window.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const SUMMARY = `# Long report\n\n${Array.from({ length: 120 }, (_, i) => `${i + 1}. Step ${i + 1} done.`).join('\n')}\n\nEnd of report.`;
const TABS = ['combined', 'sessions', 'settings', 'about'];
const tabButton = (tab) => `.tab-button[data-tab="${tab}"]`;
const CONTACT_SHEET = 'look-contact-sheet.png';
// A font file by path for the sheet's labels: the named default font is often not installed.
const LABEL_FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

// Every run starts the folder's window shots afresh, and ends with one sheet of them all.
beforeAll(() => {
  mkdirSync(artifactsDir, { recursive: true });
  for (const file of readdirSync(artifactsDir)) {
    if (file.startsWith('look-') && file.endsWith('.png')) rmSync(join(artifactsDir, file));
  }
});

afterAll(async () => {
  const shots = readdirSync(artifactsDir).filter((f) => f.startsWith('look-') && f.endsWith('.png') && f !== CONTACT_SHEET).sort();
  if (shots.length === 0) return;
  await run('montage', [
    '-font', LABEL_FONT, '-background', '#2b2b2b', '-fill', 'white', '-pointsize', '13',
    ...shots.flatMap((file) => ['-label', file.slice('look-'.length, -'.png'.length), `${join(artifactsDir, file)}[360x]`]),
    '-tile', '8x', '-geometry', '360x240+6+6', join(artifactsDir, CONTACT_SHEET),
  ], { maxBuffer: 1 << 24 });
}, 120000);

// The screen over the window, so boxes the window opens on top of it are in the shot too.
async function captureWindow(windowId, name) {
  const file = join(artifactsDir, `look-${name}.png`);
  const geometry = Object.fromEntries((await xdotool('getwindowgeometry', '--shell', windowId))
    .split('\n').map((line) => line.split('=')));
  await run('import', ['-window', 'root', '-crop', `${geometry.WIDTH}x${geometry.HEIGHT}+${geometry.X}+${geometry.Y}`, '+repage', file],
    { env: { ...process.env, DISPLAY: inject('display') } });
  return file;
}

/** Pixels of the submit button's accent colour in the bottom `rows` rows of an image. */
async function accentPixelsAtBottom(file, rows) {
  const { stdout } = await run('convert', [
    file, '-gravity', 'south', '-crop', `x${rows}+0+0`, '+repage',
    '-fuzz', '3%', '-fill', 'black', '+opaque', '#007acc', '-fill', 'white', '-opaque', '#007acc',
    '-format', '%[fx:mean*w*h]', 'info:',
  ]);
  return Number(stdout);
}

// One agent session per test: its own data, runtime folder and home, and the
// real server started by the MCP SDK client with `settings` saved first.
function agentFixture() {
  const state = {};
  beforeEach((context) => {
    screenshotOnFailure(context);
    mkdirSync(artifactsDir, { recursive: true });
    state.home = makeShellHome();
    state.dataDir = mkdtempSync(join(tmpdir(), 'brenvar-look-'));
    state.runtimeDir = runtimeFolder();
  });
  afterEach(async () => {
    state.page?.close();
    state.page = undefined;
    // The window first: it holds the server's standard error open.
    await endProcess(state.windowPid);
    await state.agent?.close();
    rmSync(state.dataDir, { recursive: true, force: true });
    rmSync(state.runtimeDir, { recursive: true, force: true });
    state.home.remove();
  });
  /**
   * Saves `settings`, calls the tool with `summary`, and resolves with the
   * answer's promise and the window. `serverArgs` go to the server; with
   * `pageScript` the window's page can be scripted (state.page).
   */
  state.open = async (settings, summary, { serverArgs = [], pageScript = false } = {}) => {
    const inspectorPort = pageScript ? await freePort() : 0;
    state.agent = await connectAgent({
      dataDir: state.dataDir,
      runtimeDir: state.runtimeDir,
      args: serverArgs,
      env: {
        ...state.home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1',
        ...(pageScript ? pageScriptEnv(inspectorPort) : {}),
      },
    });
    const address = await state.agent.address();
    const saved = await fetch(`${address}/api/save-settings`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(settings),
    });
    expect(saved.ok).toBe(true);
    const answer = state.call(summary);
    const windowId = await findWindow();
    state.windowPid = Number(await xdotool('getwindowpid', windowId));
    if (pageScript) state.page = await connectPageScript(inspectorPort, 60000);
    return { answer, windowId };
  };
  /** Another call of the tool; `timeout` in seconds as the agent gives it. */
  state.call = (summary, timeout) => state.agent.client.callTool({
    name: 'interactive_feedback',
    arguments: { project_directory: '/tmp/brenvar-fullstack/demo-project', summary, ...(timeout ? { timeout } : {}) },
  }, undefined, { timeout: 170000 });
  return state;
}

describe.each(['combined-vertical', 'combined-horizontal'])('the window in the %s layout', (layoutMode) => {
  const agent = agentFixture();

  it('keeps the submit button on screen with a long summary at both sizes', async () => {
    const { answer, windowId } = await agent.open({ layoutMode, language: 'zh-TW' }, SUMMARY, { pageScript: true });
    const { page } = agent;
    await waitForWindowText(windowId, /End of report\./, 40000);
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+i');  // drops the selection
    // A tab clicked where the page draws its button, and seen to open.
    const openTab = async (tab) => {
      await clickControl(windowId, page, tabButton(tab));
      await page.waitFor(`document.getElementById("tab-${tab}").classList.contains("active")`, `the ${tab} tab open`);
    };

    for (const [width, height] of [[1200, 800], [800, 600]]) {
      await xdotool('windowsize', windowId, width, height);
      await sleep(1000);
      for (const tab of TABS) {
        await openTab(tab);
        await sleep(600);
        const file = await captureWindow(windowId, `long-summary-${tab}-zh-TW-${layoutMode.replace('combined-', '')}-${width}x${height}`);
        // The action bar is the window's last 100 rows; the primary button is in it.
        if (tab === 'combined') expect(await accentPixelsAtBottom(file, 100), file).toBeGreaterThan(1500);
      }
      // The rest of the settings tab, scrolled by the wheel over the tab's edge.
      await openTab('settings');
      await xdotool('mousemove', '--window', windowId, 30, height - 200, 'click', '--repeat', 40, '--delay', 20, 5);
      await sleep(600);
      await captureWindow(windowId, `long-summary-settings-end-zh-TW-${layoutMode.replace('combined-', '')}-${width}x${height}`);
    }

    await openTab('combined');
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+i');
    await xdotool('type', '--window', windowId, 'Seen.');
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
    expect(await answer).toEqual({ isError: false, content: [{ type: 'text', text: 'Seen.' }] });
  }, 180000);
});


// ---- every state, tab and dialog, in each language ---------------------------

const PROMPTS = [
  { id: 'look-1', name: '繼續下一步', content: 'Carry on with the next step.', createdAt: '2026-01-01T00:00:00.000Z', lastUsedAt: null, isAutoSubmit: false },
  { id: 'look-2', name: 'Add tests', content: 'Add a test for every fault you fix.', createdAt: '2026-01-02T00:00:00.000Z', lastUsedAt: null, isAutoSubmit: false },
];
// Long enough for the slowest window start, short enough to wait out once.
const COUNTDOWN_SECONDS = 40;

// Page-side helpers, defined once in the page: whether an element is drawn,
// whether two boxes overlap, and the scroller of a tab.
const PAGE_HELPERS = `window.__look = {
  shown(selector) {
    const el = document.querySelector(selector);
    if (!el) return false;
    const box = el.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(el).visibility !== 'hidden';
  },
  box(selector) { const b = document.querySelector(selector).getBoundingClientRect(); return { top: b.top, bottom: b.bottom, left: b.left, right: b.right }; },
  overlap(a, b) { return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom; },
  tab(name) { document.querySelector('.tab-button[data-tab="' + name + '"]').click(); return document.getElementById('tab-' + name).classList.contains('active'); },
  scrollTab(name, toEnd) {
    for (let el = document.querySelector('#tab-' + name + ' > *'); el; el = el.parentElement) {
      if (el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY)) { el.scrollTop = toEnd ? el.scrollHeight : 0; return true; }
    }
    return false;
  },
}; true`;

// Each state is shot in every view: both sizes, both layouts. The layout is
// switched through the settings tab's own radio buttons.
const VIEWS = [
  { width: 1280, height: 800, layout: 'vertical' },
  { width: 1280, height: 800, layout: 'horizontal' },
  { width: 800, height: 600, layout: 'vertical' },
  { width: 800, height: 600, layout: 'horizontal' },
];
const NOTICE_KINDS = ['success', 'info', 'warning', 'error'];

/** Pixels that differ between two screenshots. */
async function differingPixels(a, b) {
  // compare exits 1 when the images differ; the count is on standard error.
  const result = await run('compare', ['-metric', 'AE', '-fuzz', '5%', a, b, 'null:']).catch((error) => error);
  return Number(String(result.stderr).trim().split(/\s/)[0]);
}

describe.each(['zh-TW', 'zh-CN', 'en'])('the window in %s, state by state', (language) => {
  const agent = agentFixture();

  it('is kept as a screenshot in every state, tab and dialog, each showing what it should', async () => {
    const { answer, windowId } = await agent.open(
      { language, layoutMode: 'combined-vertical', promptSettings: { prompts: PROMPTS, lastUsedPromptId: null, promptCounter: 2 } },
      '# Parser split\n\nThe tokenizer has its own file now.\n\n- `lexer.js` reads the input\n- `parser.js` builds the tree',
      { serverArgs: ['--auto-reply', 'semi', '--auto-reply-seconds', String(COUNTDOWN_SECONDS), '--auto-reply-text', 'Please continue.'], pageScript: true },
    );
    const { page } = agent;
    let view = VIEWS[0];
    await xdotool('windowsize', windowId, view.width, view.height);
    await page.waitFor('document.readyState === "complete" && !!window.feedbackApp && window.feedbackApp.isInitialized === true', 'the page set up', 40000);
    await page.evaluate(PAGE_HELPERS);
    const shown = (selector, what = selector) => page.waitFor(`__look.shown(${JSON.stringify(selector)})`, what);
    const viewName = (v) => `${v.layout}-${v.width}x${v.height}`;
    const shoot = async (state) => {
      await xdotool('mousemove', '--window', windowId, 4, 4);  // no hover on what is shown
      await sleep(500);
      return captureWindow(windowId, `${state}-${language}-${viewName(view)}`);
    };
    const showView = async (next) => {
      if (next.width !== view.width) {
        await xdotool('windowsize', windowId, next.width, next.height);
        await page.waitFor(`innerWidth === ${next.width}`, `a window ${next.width} wide`);
      }
      if (next.layout !== view.layout) {
        await page.evaluate(`document.querySelector('input[name="layoutMode"][value="combined-${next.layout}"]').click(); true`);
        await page.waitFor(`document.body.classList.contains("layout-combined-${next.layout}")`, `the ${next.layout} layout`);
      }
      view = next;
    };
    // The state in every view, ending in the first, where the steps go on;
    // `prepare` runs before each shot and `check` on each.
    const shootEvery = async (state, { prepare = async () => {}, check = async () => {} } = {}) => {
      for (const next of [...VIEWS.slice(1), VIEWS[0]]) {
        await showView(next);
        await prepare();
        await check(await shoot(state));
      }
    };
    const submitOnScreen = { check: async (file) => expect(await accentPixelsAtBottom(file, 100), file).toBeGreaterThan(1500) };

    // Waiting, with the server's countdown running.
    await page.waitFor('document.getElementById("combinedSummaryContent").textContent.includes("The tokenizer has its own file now.")', 'the summary', 40000);
    await shown('#combinedFeedbackStatusIndicator.status-waiting', 'the waiting state');
    await shown('#countdownContainer:not(.expired)', 'the countdown');
    await shootEvery('waiting', submitOnScreen);
    // The start-up notices go before the next shots.
    await page.waitFor('document.querySelectorAll("body > .message").length === 0', 'the start-up notices gone');

    // Typing: the answer box takes the answer back from the countdown.
    // Typed by the X server's keyboard, so plain ASCII: it maps no keys for Han characters reliably.
    const typed = 'Looks right; add a test for the empty file.';
    await focusAnswerBox(windowId);
    await xdotool('type', '--window', windowId, '--delay', 30, typed);
    await page.waitFor(`document.getElementById('combinedFeedbackText').value === ${JSON.stringify(typed)}`, 'the typed answer')
      .catch(async (error) => { throw new Error(`${error.message}: ${await page.evaluate('document.getElementById("combinedFeedbackText").value')}`); });
    await page.waitFor('!__look.shown("#countdownContainer")', 'the countdown stopped');
    await shootEvery('typing', submitOnScreen);

    // Two notices at once: stacked, clear of the connection figures and the submit button.
    await page.evaluate('document.querySelectorAll("body > .message").forEach((n) => n.remove()); true');
    await page.evaluate('Lumeno.Utils.showMessage("First notice", "success", 8000); Lumeno.Utils.showMessage("A second notice, long enough to wrap onto another line", "error", 8000); true');
    await sleep(300);
    const placed = await page.evaluate(`(() => {
      const notices = [...document.querySelectorAll('body > .message')].map((n) => n.getBoundingClientRect());
      const figures = __look.box('.connection-details');
      const submit = __look.box('#submitBtn');
      return { count: notices.length, apart: !__look.overlap(notices[0], notices[1]),
        clear: notices.every((n) => !__look.overlap(n, figures) && !__look.overlap(n, submit)) };
    })()`);
    expect(placed).toEqual({ count: 2, apart: true, clear: true });
    await page.evaluate('document.querySelectorAll("body > .message").forEach((n) => n.remove()); true');
    // Each kind of notice, one at a time, in every view.
    for (const kind of NOTICE_KINDS) {
      await page.evaluate(`Lumeno.Utils.showMessage(${JSON.stringify(`A ${kind} notice for the user to read`)}, ${JSON.stringify(kind)}, 60000); true`);
      await shootEvery(`notice-${kind}`);
      await page.evaluate('document.querySelectorAll("body > .message").forEach((n) => n.remove()); true');
    }

    // The saved prompts to choose from.
    await page.evaluate('document.querySelector(".select-prompt-btn").click(); true');
    await shown('#promptModal.show .prompt-item', 'the prompt selection dialog');
    expect(await page.evaluate('document.querySelectorAll("#promptModal .prompt-item").length')).toBe(2);
    await shootEvery('dialog-prompt-select');
    await page.evaluate('window.feedbackApp.promptModal.closeModal(); true');
    await page.waitFor('!document.getElementById("promptModal")', 'the prompt dialog closed');

    // Submitted with Ctrl+Enter.
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+Return');
    expect(await answer).toEqual({ isError: false, content: [{ type: 'text', text: typed }] });
    await shown('#combinedFeedbackStatusIndicator.status-submitted', 'the submitted state');
    await shootEvery('submitted');

    // Each tab, and the dialogs they open.
    expect(await page.evaluate('__look.tab("sessions")')).toBe(true);
    await page.waitFor('document.querySelectorAll("#sessionHistoryList .session-item, #sessionHistoryList [data-session-id]").length > 0', 'the answered session in the history');
    await shootEvery('tab-sessions');
    await shootEvery('tab-sessions-end', { prepare: async () => {
      await page.evaluate('__look.scrollTab("sessions", true)');
      await shown('#sessionHistoryList [data-session-id]', 'the history list');
    } });
    await page.evaluate('__look.scrollTab("sessions", false)');
    await page.evaluate('document.getElementById("viewSessionDetails").click(); true');
    await shown('#sessionDetailsModal', 'the session details dialog');
    await shootEvery('dialog-session-details');
    await page.evaluate('document.getElementById("closeSessionDetailsBtn").click(); true');
    await page.waitFor('!__look.shown("#sessionDetailsModal")', 'the details dialog closed');

    expect(await page.evaluate('__look.tab("settings")')).toBe(true);
    await shown('#settingsLanguageSelect');
    await shootEvery('tab-settings');
    await shootEvery('tab-settings-end', { prepare: async () => {
      await page.evaluate('__look.scrollTab("settings", true)');
      await shown('#resetSettingsBtn');
    } });
    await page.evaluate('document.querySelector(".prompt-add-btn").click(); true');
    await shown('#promptModal.show input', 'the add prompt dialog');
    await shootEvery('dialog-prompt-add');
    await page.evaluate('window.feedbackApp.promptModal.closeModal(); true');
    await page.waitFor('!document.getElementById("promptModal")', 'the add dialog closed');
    await page.evaluate('document.querySelector(".prompt-action-btn.edit-btn").click(); true');
    await page.waitFor(`document.querySelector('#promptModal.show input')?.value === ${JSON.stringify(PROMPTS[0].name)}`, 'the edit prompt dialog');
    await shootEvery('dialog-prompt-edit');
    await page.evaluate('window.feedbackApp.promptModal.closeModal(); true');
    await page.waitFor('!document.getElementById("promptModal")', 'the edit dialog closed');
    // The name of an uploaded sound, asked as after the file chooser.
    await page.evaluate('window.feedbackApp.audioSettingsUI.askName("doorbell", function () {}); true');
    await page.waitFor('document.getElementById("audioNameInput")?.value === "doorbell" && __look.shown(".audio-name-modal")', 'the sound name dialog');
    await shootEvery('dialog-sound-name');
    await page.evaluate('document.getElementById("audioNameModalClose").click(); true');
    await page.waitFor('!__look.shown(".audio-name-modal")', 'the sound name dialog closed');
    expect(await page.evaluate('__look.tab("about")')).toBe(true);
    await shootEvery('tab-about');
    await page.evaluate('__look.tab("combined")');

    // Ended: the agent's next call runs out of time before anyone answers.
    const late = agent.call('# Second step\n\nNobody answers this one.', 8);
    await page.waitFor('document.getElementById("combinedSummaryContent").textContent.includes("Nobody answers this one.")', 'the second summary');
    expect((await late).content).toEqual([{ type: 'text', text: 'No answer came from the user within 8 seconds. The feedback request has timed out.' }]);
    await shown('#combinedFeedbackStatusIndicator.status-ended', 'the ended state');
    expect(await page.evaluate('document.getElementById("currentSessionId").getAttribute("data-full-id") === window.feedbackApp.currentSessionId')).toBe(true);
    await shootEvery('ended');

    // The countdown's last seconds, and the server answering when they are out.
    if (language === 'zh-TW') {
      const auto = agent.call('# Third step\n\nLeft to the countdown.');
      await page.waitFor('document.getElementById("combinedSummaryContent").textContent.includes("Left to the countdown.")', 'the third summary');
      await page.waitFor('__look.shown("#countdownContainer.urgent")', 'the urgent countdown', (COUNTDOWN_SECONDS + 5) * 1000);
      await shoot('countdown-urgent');
      expect(await auto).toEqual({ isError: false, content: [{ type: 'text', text: 'Please continue.' }] });
      await shown('#countdownContainer.expired', 'the expired countdown');
      await shoot('countdown-expired');
    }

    // The browser's own confirmation, asked before the history is cleared:
    // the page waits in it, so it is seen on screen and answered with Escape.
    expect(await page.evaluate('__look.tab("settings") && __look.scrollTab("settings", true)')).toBe(true);
    const before = await shoot('tab-settings-end');
    await page.evaluate('setTimeout(() => document.getElementById("clearSessionHistoryBtn").click(), 0); true');
    await sleep(1000);
    const confirmShot = await shoot('dialog-confirm');
    expect(await differingPixels(before, confirmShot), confirmShot).toBeGreaterThan(5000);
    // The window draws the box itself, under its own title: the page's
    // address, which the engine's box shows, carries the access key.
    const named = async (pattern) => (await xdotool('search', '--onlyvisible', '--name', pattern).catch(() => '')).split('\n').filter(Boolean);
    const boxes = (await named('^MCP Brenvar$')).filter((id) => id !== windowId);
    expect(boxes, 'a confirmation box of the window\'s own').toHaveLength(1);
    expect(await named('/k/'), 'a window titled with the page address').toEqual([]);
    // A real key press at the box, which holds the keyboard focus as a modal box would.
    await xdotool('windowfocus', '--sync', boxes[0]);
    await xdotool('key', 'Escape');
    await page.waitFor('document.querySelectorAll("#sessionHistoryList .session-item, #sessionHistoryList [data-session-id]").length > 0', 'the history kept after Escape');
  }, 300000);
});
