// The watch every suite keeps on the programs its tests start: a fault in one
// of them must fail the test, whatever the program's exit looked like.
import { spawn } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { assertProcessesEndedCleanly, watchProcess } from '../support/process-watch.mjs';

// The fixture prints "ready" once its trap is set and its report written.
function shell(script) {
  const child = spawn('/bin/sh', ['-c', script], { stdio: ['ignore', 'pipe', 'pipe'] });
  child.ready = new Promise((resolve) => child.stdout.once('data', resolve));
  return child;
}

const asan = '==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020';
const ubsan = 'src/core/x.cpp:10:5: runtime error: signed integer overflow';
const lsan = '==12==ERROR: LeakSanitizer: detected memory leaks';

describe('the watch on spawned programs', () => {
  it.each([
    { case: 'AddressSanitizer report, exit 1', script: `echo '${asan}' >&2; exit 1`, end: 'own', found: /AddressSanitizer: heap-use-after-free/ },
    { case: 'UBSan report, clean exit', script: `echo '${ubsan}' >&2`, end: 'own', found: /runtime error: signed integer overflow/ },
    { case: 'leak report when stopped', script: `trap 'echo "${lsan}" >&2; exit 0' TERM; echo ready; while :; do sleep 0.05; done`, end: 'stop', found: /LeakSanitizer/ },
    { case: 'report before an abrupt kill', script: `echo '${asan}' >&2; echo ready; exec sleep 30`, end: 'kill', found: /AddressSanitizer/ },
    { case: 'unexpected exit code', script: 'exit 3', end: 'own', found: /ended on its own with exit code 3/ },
    { case: 'crash by a signal', script: 'kill -SEGV $$', end: 'own', found: /signal SIGSEGV/ },
    { case: 'failure exit when stopped', script: "trap 'exit 2' TERM; echo ready; while :; do sleep 0.05; done", end: 'stop', found: /exit code 2 when stopped/ },
  ])('fails on $case', async ({ script, end, found }) => {
    const child = shell(script);
    const watched = watchProcess(child, 'fixture');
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
  ])('passes $case', async ({ script, end, allow = [] }) => {
    const watched = watchProcess(shell(script), 'fixture').allowExit(...allow);
    if (end === 'own') await watched.closed;
    else if (end === 'stop') await watched.stop();
    else await watched.kill();
    expect(assertProcessesEndedCleanly).not.toThrow();
  });
});
