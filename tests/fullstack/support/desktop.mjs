// Starts the built executables on the suite's X display and session bus,
// collects their output, screenshots the screen when a test fails, and stops
// everything it started.
import { spawn, execFile } from 'node:child_process';
import { join } from 'node:path';
import { inject, onTestFailed } from 'vitest';
import { artifactsDir } from './paths.mjs';
import { sanitizerOptions, watchProcess } from '../../support/process-watch.mjs';

const running = new Set();

export function displayEnv(extra = {}) {
  return {
    ...process.env,
    DISPLAY: inject('display'),
    DBUS_SESSION_BUS_ADDRESS: inject('busAddress'),
    ASAN_OPTIONS: sanitizerOptions(),
    ...extra,
  };
}

/**
 * Starts an executable. The returned handle has:
 *   stdout / stderr   text collected so far
 *   lines()           stdout split into lines
 *   waitForOutput(re) resolves with the match once stdout matches
 *   exited            promise of { code, signal }
 *   stop()            SIGTERM, then SIGKILL after a grace period
 *   kill()            SIGKILL, for an abrupt end on purpose
 *   allowExit(...c)   exit codes besides 0 expected when it ends on its own
 *   allowWindowEnding(...e)  endings of the windows it starts the test expects
 *                     ({ status: 1 } or { signal: 'SIGTERM' }); a server's log says
 *   closed            promise of { code, signal } once its output pipes have closed
 * Its ending and its standard error are checked after the test (process-watch.mjs).
 */
export function startProcess(binary, args = [], { env = {}, cwd } = {}) {
  const child = spawn(binary, args, { env: displayEnv(env), cwd, stdio: ['pipe', 'pipe', 'pipe'] });
  const watched = watchProcess(child, `${binary} ${args.join(' ')}`.trim());
  const handle = {
    child,
    stdout: '',
    get stderr() { return watched.stderr; },
    lines() { return handle.stdout.split('\n').filter(Boolean); },
    exited: new Promise((resolve) => child.on('exit', (code, signal) => {
      running.delete(handle);
      resolve({ code, signal });
    })),
    waitForOutput(pattern, timeout = 15000, stream = 'stdout') {
      return new Promise((resolve, reject) => {
        const check = () => {
          const match = handle[stream].match(pattern);
          if (match) {
            clearInterval(timer);
            clearTimeout(limit);
            resolve(match);
          }
        };
        const timer = setInterval(check, 25);
        const limit = setTimeout(() => {
          clearInterval(timer);
          reject(new Error(`no ${pattern} on ${stream} of ${binary} within ${timeout} ms:\n${handle[stream]}`));
        }, timeout);
        check();
      });
    },
    stop: (grace) => watched.stop(grace),
    kill: () => watched.kill(),
    closed: watched.closed,
    allowExit(...codes) { watched.allowExit(...codes); return handle; },
    allowWindowEnding(...endings) { watched.allowWindowEnding(...endings); return handle; },
  };
  child.stdout.setEncoding('utf8').on('data', (chunk) => { handle.stdout += chunk; });
  running.add(handle);
  return handle;
}

export async function stopAll() {
  await Promise.all([...running].map((handle) => handle.stop()));
}

/** Saves a PNG of the whole X screen under build/test-artifacts/fullstack. */
export function screenshot(name) {
  const file = join(artifactsDir, `${name.replace(/[^\w.-]+/g, '_')}.png`);
  return new Promise((resolve) => {
    execFile('import', ['-display', inject('display'), '-window', 'root', file], () => resolve(file));
  });
}

/** Call in beforeEach: a failing test leaves a screenshot named after it. */
export function screenshotOnFailure(context) {
  onTestFailed(async () => {
    await screenshot(`failed-${context.task.name}`);
  });
}
