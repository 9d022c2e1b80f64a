// Every program a test starts is watched to its end. A sanitizer report on
// its standard error, or an ending the test did not ask for, is kept as a
// finding; the setup file of each suite fails the running test (or the file)
// with the findings, so a fault in a spawned program cannot pass unseen.
import { afterAll, afterEach, beforeEach } from 'vitest';
import { constants } from 'node:os';

const sanitizerMark = /AddressSanitizer|LeakSanitizer|runtime error:/;
const findings = [];
// Watches not judged yet, each with the test that started it (null: a hook
// of the file), so a late report is charged where it belongs.
const open = new Set();
let runningTest = null;
// Windows a test ended itself (x-window.mjs endProcess), by process id.
const windowsEndedOnPurpose = new Set();
// How long a test's end waits for the programs it started to be judged.
const SETTLE_MS = 20000;

// The server logs how each window it started ended, while it lives.
const windowEnding = /the desktop window \(pid (\d+)\) (?:exited with status (\d+)|ended by signal (\d+))/g;
const signalNames = Object.fromEntries(Object.entries(constants.signals).map(([name, number]) => [number, name]));

/** The sanitizer report in `stderr`, from the line that starts it, or null. */
export function sanitizerReport(stderr) {
  const at = stderr.search(sanitizerMark);
  if (at < 0) return null;
  return stderr.slice(stderr.lastIndexOf('\n', at) + 1).slice(0, 20000);
}

/**
 * The endings of windows a server started, from its log, that nobody asked
 * for: a signal, or a status other than 0 and those in `allowed` (entries
 * `{ status: 1 }` or `{ signal: 'SIGTERM' }`). One line of text each.
 */
export function unaskedWindowEndings(stderr, allowed = []) {
  const found = [];
  for (const [line, pid, status, signal] of stderr.matchAll(windowEnding)) {
    if (windowsEndedOnPurpose.has(Number(pid))) continue;
    const ending = status !== undefined ? { status: Number(status) } : { signal: signalNames[signal] ?? signal };
    if (ending.status === 0) continue;
    if (allowed.some((allow) => allow.status === ending.status && allow.signal === ending.signal)) continue;
    found.push(line);
  }
  return found;
}

/** A window the test ends itself may end by its signal (x-window.mjs). */
export function windowEndedOnPurpose(pid) {
  windowsEndedOnPurpose.add(Number(pid));
}

function windowFinding(stderr, allowed) {
  const endings = unaskedWindowEndings(stderr, allowed);
  return endings.length ? `a window it started ended badly: ${endings.join('; ')}${lastStderr(stderr)}` : null;
}

function keepOpen(watched) {
  watched.test = runningTest;
  open.add(watched);
}

// Judged: a finding goes to the test that is running, unless the test that
// started the program has already been told it was still open.
function settle(watched, finding) {
  open.delete(watched);
  if (finding && !watched.chargedLate) findings.push(finding);
}

function describeExit({ code, signal }) {
  return signal ? `signal ${signal}` : `exit code ${code}`;
}

/**
 * Watches a spawned child whose stderr is a pipe. The returned record has:
 *   stderr            text collected so far
 *   closed            promise of { code, signal }, once its pipes are drained
 *   allowExit(...c)   exit codes other than 0 the test expects when it ends on its own
 *   allowWindowEnding(...e)  endings of its windows the test expects ({ status } or { signal })
 *   stop(grace)       SIGTERM: it must end with 0 or by that signal within `grace` ms
 *   kill()            SIGKILL, for tests that end it abruptly on purpose
 */
export function watchProcess(child, name) {
  const watched = { name, stderr: '', exit: null, asked: null, allowed: new Set([0]), windowEndings: [] };
  keepOpen(watched);
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { watched.stderr += chunk; });
  watched.closed = new Promise((resolve) => child.on('close', (code, signal) => {
    watched.exit = { code, signal };
    const finding = judge(watched);
    settle(watched, finding && `${name} (pid ${child.pid}): ${finding}`);
    resolve(watched.exit);
  }));
  watched.allowExit = (...codes) => { codes.forEach((code) => watched.allowed.add(code)); return watched; };
  watched.allowWindowEnding = (...endings) => { watched.windowEndings.push(...endings); return watched; };
  // A hang is what this catches, not a slow exit: a sanitizer build's leak
  // check at exit on a machine busy with two suites takes seconds.
  watched.stop = async (grace = 10000) => {
    if (watched.exit) return watched.exit;
    if (child.exitCode === null && child.signalCode === null) {
      watched.asked ??= 'SIGTERM';
      child.kill('SIGTERM');
    }
    const timer = setTimeout(() => { watched.asked = 'SIGKILL after SIGTERM'; child.kill('SIGKILL'); }, grace);
    const result = await watched.closed;
    clearTimeout(timer);
    return result;
  };
  watched.kill = async () => {
    if (watched.exit) return watched.exit;
    watched.asked = 'SIGKILL';
    child.kill('SIGKILL');
    return watched.closed;
  };
  return watched;
}

function reportFinding(stderr) {
  const report = sanitizerReport(stderr);
  return report && `sanitizer report on standard error:\n${report}`;
}

function lastStderr(stderr) {
  return `\nlast standard error:\n${stderr.slice(-4000)}`;
}

function judge(watched) {
  const { exit, asked, stderr } = watched;
  const report = reportFinding(stderr) ?? windowFinding(stderr, watched.windowEndings);
  if (report) return report;
  const tail = lastStderr(stderr);
  // Only a test sends SIGKILL: ending by it is always on purpose.
  if (asked === 'SIGKILL' || (asked === null && exit.signal === 'SIGKILL')) return null;
  if (asked === 'SIGKILL after SIGTERM') return `did not end within its grace period after SIGTERM${tail}`;
  if (asked === 'SIGTERM') {
    if (exit.code === 0 || exit.signal === 'SIGTERM') return null;
    return `ended with ${describeExit(exit)} when stopped with SIGTERM${tail}`;
  }
  if (exit.signal === null && watched.allowed.has(exit.code)) return null;
  return `ended on its own with ${describeExit(exit)}${tail}`;
}

/**
 * Watches a program a library spawned for the test (the MCP SDK's stdio
 * transport), whose pipes the library holds: feed it the standard error with
 * `add(text)` and call `ended({ exit, closing })` once the program is gone
 * and its standard error drained, with its ending ({ code, signal }) and
 * whether the test had begun to close it. A sanitizer report is a finding, a
 * window that ended badly, an ending before the test closed it, and at close
 * anything but status 0 or the SIGTERM the library sends a program that does
 * not end when its input closes. Judged once; later calls do nothing.
 */
export function watchOutput(name) {
  const watched = { name, stderr: '', judged: false, windowEndings: [] };
  keepOpen(watched);
  watched.add = (text) => { watched.stderr += text; };
  watched.allowWindowEnding = (...endings) => { watched.windowEndings.push(...endings); return watched; };
  watched.abandon = () => { watched.judged = true; settle(watched, null); };
  watched.ended = ({ exit, closing = true }) => {
    if (watched.judged) return;
    watched.judged = true;
    const tail = lastStderr(watched.stderr);
    let finding = reportFinding(watched.stderr) ?? windowFinding(watched.stderr, watched.windowEndings);
    if (!finding && !closing) finding = `ended before the test closed it, with ${describeExit(exit)}${tail}`;
    else if (!finding && exit.signal === 'SIGKILL') finding = `did not end within its grace period after SIGTERM and was killed${tail}`;
    else if (!finding && exit.signal !== null && exit.signal !== 'SIGTERM') finding = `ended by signal ${exit.signal} at close${tail}`;
    else if (!finding && exit.signal === null && exit.code !== 0) finding = `ended with exit code ${exit.code} at close${tail}`;
    settle(watched, finding && `${name}: ${finding}`);
  };
  return watched;
}

// Waits for the watches `belong` picks to be judged; one still open when the
// wait is over is a finding now, so its later report cannot fail another test.
async function settleOpen(belong, when, limit = SETTLE_MS) {
  const waiting = [...open].filter(belong);
  if (waiting.length === 0) return;
  let timer;
  const judged = Promise.all(waiting.map((watched) => new Promise((resolve) => {
    const check = setInterval(() => { if (!open.has(watched)) { clearInterval(check); resolve(); } }, 50);
  })));
  await Promise.race([judged, new Promise((resolve) => { timer = setTimeout(resolve, limit); })]);
  clearTimeout(timer);
  for (const watched of waiting.filter((each) => open.has(each))) {
    watched.chargedLate = true;
    open.delete(watched);
    findings.push(`${watched.name}: still running ${limit} ms after ${when}, so its ending was never judged; ` +
      `stop it before the test ends${lastStderr(watched.stderr)}`);
  }
}

/** Throws with every finding since the last call (and forgets them). */
export function assertProcessesEndedCleanly() {
  if (findings.length === 0) return;
  throw new Error(`a program the test started ended badly:\n\n${findings.splice(0).join('\n\n')}`);
}

/**
 * Waits until every program the running test started has been judged; one
 * still running after `limit` ms is a finding. The end of each test does
 * this; a test may too, to see a judgment that comes late.
 */
export function waitForJudgments(limit = SETTLE_MS) {
  const test = runningTest;
  return settleOpen((watched) => watched.test === test, 'the test that started it ended', limit);
}

/**
 * For a suite's setupFiles: after each test, the programs it started must
 * have ended and been judged (after each file, those its hooks started).
 * Registered first, these run after the test file's own hooks.
 */
export function checkProcessesAfterTests() {
  beforeEach((context) => { runningTest = context.task; });
  afterEach(async () => {
    await waitForJudgments();
    runningTest = null;
    assertProcessesEndedCleanly();
  });
  afterAll(async () => {
    await settleOpen(() => true, 'its test file ended');
    assertProcessesEndedCleanly();
  });
}

/**
 * ASAN_OPTIONS for a program the tests start: leak detection on for every
 * one, the shell included (it suppresses what the platform libraries keep,
 * and the windows a server starts inherit this too). The later setting wins.
 */
export function sanitizerOptions() {
  return [process.env.ASAN_OPTIONS, 'detect_leaks=1'].filter(Boolean).join(':');
}
