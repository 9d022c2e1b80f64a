// The desktop window as a person finds it on the suite's X screen: by its
// title, by the process that owns it, and by the text it shows.
import { execFile, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { promisify } from 'node:util';
import { inject } from 'vitest';
import { windowEndedOnPurpose } from '../../support/process-watch.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const xEnv = () => ({ ...process.env, DISPLAY: inject('display') });

export async function xdotool(...args) {
  return (await run('xdotool', args.map(String), { env: xEnv() })).stdout.trim();
}

/** The id of the first visible window titled exactly "MCP Brenvar". */
export async function findWindow(timeout = 30000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      const ids = await xdotool('search', '--onlyvisible', '--name', '^MCP Brenvar$');
      if (ids) return ids.split('\n')[0];
    } catch { /* not mapped yet: xdotool exits 1 */ }
    if (Date.now() > deadline) throw new Error('the desktop window did not appear');
    await sleep(250);
  }
}

// The text a person sees: a click near the top left, select all, copy, and
// the clipboard read back. The clipboard is emptied first, so a copy that
// did not happen reads as nothing rather than as the last one.
export async function windowText(windowId) {
  await clearClipboard();
  await xdotool('mousemove', '--window', windowId, 40, 30, 'click', 1);
  await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+a', 'ctrl+c');
  return copiedText(2000);
}

/**
 * Empties the clipboard: xclip takes it over with no text and, in the
 * background, keeps it until the next copy takes it back (then it ends).
 */
export async function clearClipboard() {
  const child = spawn('xclip', ['-selection', 'clipboard', '-i'], { env: xEnv(), stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end('');
  const status = await new Promise((resolve, reject) => { child.on('error', reject); child.on('exit', resolve); });
  if (status !== 0) throw new Error(`xclip could not empty the clipboard (status ${status})`);
}

async function clipboardText() {
  await sleep(150);
  try {
    return (await run('xclip', ['-o', '-selection', 'clipboard'], { timeout: 3000, env: xEnv() })).stdout;
  } catch {
    return '';  // nothing copied yet
  }
}

/**
 * The text of a copy just asked for, once it has reached the clipboard
 * (emptied before the copy): on a busy machine the window may take more than
 * a moment. An empty text comes back only after `timeout`.
 */
export async function copiedText(timeout = 5000) {
  const deadline = Date.now() + timeout;
  let copied = await clipboardText();
  while (copied === '' && Date.now() < deadline) copied = await clipboardText();
  return copied;
}

/**
 * Presses Ctrl+I, which moves the focus to the answer box, and resolves once
 * the box has it: a probe typed over everything select-all takes is all that
 * select-all copies back. The probe is left selected, so what is typed next
 * replaces it.
 */
export async function focusAnswerBox(windowId, timeout = 15000) {
  const probe = 'focus-probe';
  const deadline = Date.now() + timeout;
  let copied = '';
  while (Date.now() < deadline) {
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+i', 'ctrl+a');
    await xdotool('type', '--window', windowId, probe);
    await clearClipboard();
    await xdotool('key', '--window', windowId, '--clearmodifiers', 'ctrl+a', 'ctrl+c');
    copied = await clipboardText();
    if (copied === probe) return;
  }
  throw new Error(`Ctrl+I never gave the answer box the focus; select-all copied:\n${copied}`);
}

export async function waitForWindowText(windowId, pattern, timeout = 30000) {
  const deadline = Date.now() + timeout;
  let text = '';
  while (Date.now() < deadline) {
    text = await windowText(windowId);
    if (pattern.test(text)) return text;
    await sleep(500);
  }
  throw new Error(`the window never showed ${pattern}; it showed:\n${text}`);
}

/** Alive and not a zombie waiting for whoever inherited it to reap it. */
export function processAlive(pid) {
  try { process.kill(pid, 0); } catch { return false; }
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch { return false; }
}

/** Resolves true once the process has ended, false if it still runs after `timeout` ms. */
export async function processEnds(pid, timeout) {
  const deadline = Date.now() + timeout;
  while (processAlive(pid)) {
    if (Date.now() > deadline) return false;
    await sleep(100);
  }
  return true;
}

/**
 * Ends a process this test did not start (a window started by a server);
 * the server's report of that window's ending by the signal is then no fault.
 */
export async function endProcess(pid) {
  if (!pid || !processAlive(pid)) return;
  windowEndedOnPurpose(pid);
  try { process.kill(pid, 'SIGTERM'); } catch { return; }
  if (!(await processEnds(pid, 4000))) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
}

/**
 * Clicks a control where a person would: its place is read from the page
 * (through `page`, from connectPageScript) after it is scrolled into view,
 * and the click goes through the X server. The page's layout may change;
 * the control's selector does not. The page is first given time to finish
 * starting, since a control is drawn before its handler is bound. A tab
 * button is clicked until its tab is open.
 */
export async function clickControl(windowId, page, selector) {
  await page.waitFor('Boolean(window.feedbackApp && window.feedbackApp.isInitialized)', 'the page started', 30000);
  const tab = /^\.tab-button\[data-tab="([a-z]+)"\]$/.exec(selector)?.[1];
  for (let attempt = 1; ; attempt++) {
    const box = await page.evaluate(`(() => {
      const control = document.querySelector(${JSON.stringify(selector)});
      if (!control) return null;
      control.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' });
      const b = control.getBoundingClientRect();
      return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2), shown: b.width > 0 && b.height > 0 };
    })()`);
    if (!box || !box.shown) throw new Error(`the window shows no ${selector} to click`);
    await sleep(150);  // the scroll is drawn before the pointer lands
    await xdotool('mousemove', '--window', windowId, box.x, box.y, 'click', 1);
    await sleep(300);
    if (!tab) return;
    const opened = `document.getElementById('tab-${tab}').classList.contains('active')`;
    if (await page.evaluate(opened)) return;
    if (attempt === 3) throw new Error(`three clicks on ${selector} did not open its tab`);
    await sleep(700);  // not a double click with the one before
  }
}
