// Starts the built executables on the suite's X display and session bus,
// collects their output, screenshots the screen when a test fails, and stops
// everything it started.
import { spawn, execFile } from 'node:child_process';
import { join } from 'node:path';
import { inject, onTestFailed } from 'vitest';
import { artifactsDir } from './paths.mjs';

const running = new Set();

export function displayEnv(extra = {}) {
  return {
    ...process.env,
    DISPLAY: inject('display'),
    DBUS_SESSION_BUS_ADDRESS: inject('busAddress'),
    // GTK and GLib keep caches that LeakSanitizer would report at exit; the
    // later setting wins, so this holds even when the test run enables leaks.
    ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'detect_leaks=0'].filter(Boolean).join(':'),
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
 */
export function startProcess(binary, args = [], { env = {}, cwd } = {}) {
  const child = spawn(binary, args, { env: displayEnv(env), cwd, stdio: ['pipe', 'pipe', 'pipe'] });
  const handle = {
    child,
    stdout: '',
    stderr: '',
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
    async stop(grace = 3000) {
      if (child.exitCode !== null || child.signalCode !== null) return handle.exited;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), grace);
      const result = await handle.exited;
      clearTimeout(timer);
      return result;
    },
  };
  child.stdout.setEncoding('utf8').on('data', (chunk) => { handle.stdout += chunk; });
  child.stderr.setEncoding('utf8').on('data', (chunk) => { handle.stderr += chunk; });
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
