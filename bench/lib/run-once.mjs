// One start of one program: exec, wait for the backend page's load beacon,
// keep sampling memory for a while (a web process still grows for several
// hundred milliseconds after its load event), then stop the program and every
// process it spawned.
import { spawn } from 'node:child_process';
import { performance } from 'node:perf_hooks';
import { samplePss } from './process-tree.mjs';

const LOAD_TIMEOUT_MS = 20000;
const STOP_GRACE_MS = 3000;

// Programs of runs still in progress, for an interrupted benchmark to end.
const active = new Set();

/** Ends the program of any run in progress (its WebKit helpers follow it). */
export function killActiveRuns() {
  for (const child of active) child.kill('SIGKILL');
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function withTimeout(promise, ms, message) {
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(message)), ms); });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function stopTree(child, pids) {
  const exited = child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve()
    : new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), STOP_GRACE_MS);
  await exited;
  clearTimeout(timer);
  // WebKit's helpers leave when their parent does; any still here after the
  // grace period were started by this run and are ended by their ids.
  const deadline = performance.now() + STOP_GRACE_MS;
  while (pids.some(alive) && performance.now() < deadline) await sleep(50);
  for (const pid of pids) if (alive(pid)) process.kill(pid, 'SIGKILL');
}

/**
 * variant: { label, binary, args, env }
 * Returns { loadMs, healthMs (or undefined), peakKiB }.
 */
export async function runOnce(variant, backend, { settleMs = 1500 } = {}) {
  const loaded = backend.next('loaded');
  const health = backend.next('health');
  let healthAt;
  health.then((at) => { healthAt = at; });

  const start = performance.now();
  const child = spawn(variant.binary, variant.args, { env: variant.env, stdio: ['ignore', 'ignore', 'pipe'] });
  active.add(child);
  child.once('exit', () => active.delete(child));
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (chunk) => { stderr = (stderr + chunk).slice(-4000); });
  const failed = new Promise((_, reject) => {
    child.once('error', reject);
    child.once('exit', (code, signal) => reject(new Error(`${variant.label} exited early (${signal ?? code})`)));
  });
  const memory = samplePss(child.pid);

  try {
    const loadedAt = await withTimeout(Promise.race([loaded, failed]), LOAD_TIMEOUT_MS,
      `${variant.label}: the backend page did not load within ${LOAD_TIMEOUT_MS} ms`);
    await sleep(settleMs);
    const { peakKiB, pids } = await memory.stop();
    await stopTree(child, pids);
    return {
      loadMs: loadedAt - start,
      healthMs: healthAt !== undefined && healthAt < loadedAt ? healthAt - start : undefined,
      peakKiB,
    };
  } catch (error) {
    const { pids } = await memory.stop();
    await stopTree(child, pids);
    error.message += stderr ? `\n--- standard error of ${variant.label} ---\n${stderr}` : '';
    throw error;
  } finally {
    failed.catch(() => {});
  }
}
