// The watch every suite keeps on the programs its tests start: a fault in one
// of them must fail the test, whatever the program's exit looked like.
import { spawn } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { assertProcessesEndedCleanly, watchOutput, watchProcess, windowEndedOnPurpose } from '../support/process-watch.mjs';

// The fixture prints "ready" once its trap is set and its report written.
function shell(script) {
  const child = spawn('/bin/sh', ['-c', script], { stdio: ['ignore', 'pipe', 'pipe'] });
  child.ready = new Promise((resolve) => child.stdout.once('data', resolve));
  return child;
}

const asan = '==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020';
const ubsan = 'src/core/x.cpp:10:5: runtime error: signed integer overflow';
const lsan = '==12==ERROR: LeakSanitizer: detected memory leaks';
// A server's log line of how a window it started ended.
const windowEnded = (pid, how) => `[2026-12-16 01:00:00.000] [info] the desktop window (pid ${pid}) ${how}`;

describe('the watch on spawned programs', () => {
  it.each([
    { case: 'AddressSanitizer report, exit 1', script: `echo '${asan}' >&2; exit 1`, end: 'own', found: /AddressSanitizer: heap-use-after-free/ },
    { case: 'UBSan report, clean exit', script: `echo '${ubsan}' >&2`, end: 'own', found: /runtime error: signed integer overflow/ },
    { case: 'leak report when stopped', script: `trap 'echo "${lsan}" >&2; exit 0' TERM; echo ready; while :; do sleep 0.05; done`, end: 'stop', found: /LeakSanitizer/ },
    { case: 'report before an abrupt kill', script: `echo '${asan}' >&2; echo ready; exec sleep 30`, end: 'kill', found: /AddressSanitizer/ },
    { case: 'unexpected exit code', script: 'exit 3', end: 'own', found: /ended on its own with exit code 3/ },
    { case: 'crash by a signal', script: 'kill -SEGV $$', end: 'own', found: /signal SIGSEGV/ },
    { case: 'failure exit when stopped', script: "trap 'exit 2' TERM; echo ready; while :; do sleep 0.05; done", end: 'stop', found: /exit code 2 when stopped/ },
    { case: 'a window that exited with a failure', script: `echo '${windowEnded(7001, 'exited with status 1')}' >&2`, end: 'own', found: /window it started ended badly: .*pid 7001\) exited with status 1/ },
    { case: 'a window ended by a signal nobody sent', script: `echo '${windowEnded(7002, 'ended by signal 11')}' >&2`, end: 'own', found: /pid 7002\) ended by signal 11/ },
    { case: 'a window ending other than the one allowed', script: `echo '${windowEnded(7003, 'exited with status 2')}' >&2`, end: 'own', windows: [{ status: 1 }], found: /pid 7003\) exited with status 2/ },
  ])('fails on $case', async ({ script, end, found, windows = [] }) => {
    const child = shell(script);
    const watched = watchProcess(child, 'fixture').allowWindowEnding(...windows);
    if (end === 'own') await watched.closed;
    else {
      await child.ready;
      await (end === 'stop' ? watched.stop() : watched.kill());
    }
    expect(assertProcessesEndedCleanly).toThrow(found);
  });

  it.each([
    { case: 'clean exit', script: 'echo fine >&2', end: 'own' },
    { case: 'an exit code the test expects', script: 'exit 1', end: 'own', allow: [1] },
    { case: 'death by SIGTERM when stopped', script: 'exec sleep 30', end: 'stop' },
    { case: 'abrupt kill', script: 'exec sleep 30', end: 'kill' },
    { case: 'a window that exited cleanly', script: `echo '${windowEnded(7101, 'exited with status 0')}' >&2`, end: 'own' },
    { case: 'a window ending the test expects', script: `echo '${windowEnded(7102, 'ended by signal 15')}' >&2`, end: 'own', windows: [{ signal: 'SIGTERM' }] },
    { case: 'a window the test ended itself', script: `echo '${windowEnded(7103, 'ended by signal 9')}' >&2`, end: 'own', ended: 7103 },
  ])('passes $case', async ({ script, end, allow = [], windows = [], ended }) => {
    if (ended) windowEndedOnPurpose(ended);
    const watched = watchProcess(shell(script), 'fixture').allowExit(...allow).allowWindowEnding(...windows);
    if (end === 'own') await watched.closed;
    else if (end === 'stop') await watched.stop();
    else await watched.kill();
    expect(assertProcessesEndedCleanly).not.toThrow();
  });

  // A program a library started: only its standard error and its ending are known.
  it.each([
    { case: 'an ending before the test closed it', exit: { code: 0, signal: null }, closing: false, found: /ended before the test closed it, with exit code 0/ },
    { case: 'a SIGKILL after the SIGTERM at close', exit: { code: null, signal: 'SIGKILL' }, found: /did not end within its grace period after SIGTERM/ },
    { case: 'a failure status at close', exit: { code: 3, signal: null }, found: /exit code 3 at close/ },
    { case: 'a crash at close', exit: { code: null, signal: 'SIGSEGV' }, found: /signal SIGSEGV at close/ },
    { case: 'a window that crashed', exit: { code: 0, signal: null }, stderr: windowEnded(7201, 'ended by signal 6'), found: /pid 7201\) ended by signal 6/ },
    { case: 'a leak report', exit: { code: 0, signal: null }, stderr: lsan, found: /LeakSanitizer/ },
    { case: 'status 0 at close', exit: { code: 0, signal: null } },
    { case: 'the SIGTERM at close', exit: { code: null, signal: 'SIGTERM' } },
  ])('judges a watched output by $case', ({ exit, closing = true, stderr = 'fine\n', found }) => {
    const watched = watchOutput('library fixture');
    watched.add(stderr);
    watched.ended({ exit, closing });
    if (found) expect(assertProcessesEndedCleanly).toThrow(found);
    else expect(assertProcessesEndedCleanly).not.toThrow();
  });
});
