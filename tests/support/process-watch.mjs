// Every program a test starts is watched to its end. A sanitizer report on
// its standard error, or an ending the test did not ask for, is kept as a
// finding; the setup file of each suite fails the running test (or the file)
// with the findings, so a fault in a spawned program cannot pass unseen.
import { afterAll, afterEach } from 'vitest';

const sanitizerMark = /AddressSanitizer|LeakSanitizer|runtime error:/;
const findings = [];

/** The sanitizer report in `stderr`, from the line that starts it, or null. */
export function sanitizerReport(stderr) {
  const at = stderr.search(sanitizerMark);
  if (at < 0) return null;
  return stderr.slice(stderr.lastIndexOf('\n', at) + 1).slice(0, 20000);
}

function describeExit({ code, signal }) {
  return signal ? `signal ${signal}` : `exit code ${code}`;
}

/**
 * Watches a spawned child whose stderr is a pipe. The returned record has:
 *   stderr            text collected so far
 *   closed            promise of { code, signal }, once its pipes are drained
 *   allowExit(...c)   exit codes other than 0 the test expects when it ends on its own
 *   stop(grace)       SIGTERM: it must end with 0 or by that signal within `grace` ms
 *   kill()            SIGKILL, for tests that end it abruptly on purpose
 */
export function watchProcess(child, name) {
  const watched = { name, stderr: '', exit: null, asked: null, allowed: new Set([0]) };
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { watched.stderr += chunk; });
  watched.closed = new Promise((resolve) => child.on('close', (code, signal) => {
    watched.exit = { code, signal };
    const finding = judge(watched);
    if (finding) findings.push(`${name} (pid ${child.pid}): ${finding}`);
    resolve(watched.exit);
  }));
  watched.allowExit = (...codes) => { codes.forEach((code) => watched.allowed.add(code)); return watched; };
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
  const report = reportFinding(stderr);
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
 * transport), whose child the test never holds: feed it the standard error
 * with `add(text)` and call `ended({ early })` once the program is gone and
 * its standard error drained. A sanitizer report is a finding, and so is an
 * ending before the test closed it (`early`); how it ended, code or signal,
 * is not known here. Judged once; later calls do nothing.
 */
export function watchOutput(name) {
  const watched = { name, stderr: '', judged: false };
  watched.add = (text) => { watched.stderr += text; };
  watched.ended = ({ early = false } = {}) => {
    if (watched.judged) return;
    watched.judged = true;
    const finding = reportFinding(watched.stderr) ??
      (early ? `ended before the test closed it${lastStderr(watched.stderr)}` : null);
    if (finding) findings.push(`${name}: ${finding}`);
  };
  return watched;
}

/** Throws with every finding since the last call (and forgets them). */
export function assertProcessesEndedCleanly() {
  if (findings.length === 0) return;
  throw new Error(`a program the test started ended badly:\n\n${findings.splice(0).join('\n\n')}`);
}

/** For a suite's setupFiles: check after each test and after each file. */
export function checkProcessesAfterTests() {
  afterEach(assertProcessesEndedCleanly);
  afterAll(assertProcessesEndedCleanly);
}

/**
 * ASAN_OPTIONS for a program the tests start: leak detection on for every
 * one, the shell included (it suppresses what the platform libraries keep,
 * and the windows a server starts inherit this too). The later setting wins.
 */
export function sanitizerOptions() {
  return [process.env.ASAN_OPTIONS, 'detect_leaks=1'].filter(Boolean).join(':');
}
